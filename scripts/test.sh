#!/usr/bin/env bash
# Installs everything the tests need on a fresh machine, then runs them all: a wheel is built and
# checked for the stable ABI, the code is checked (ruff's lint and format, mypy, clang-format, as
# configured in pyproject.toml and .clang-format), the C++ unit tests run (optimised, then under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded ones under ThreadSanitizer), and the Python tests run
# against that one wheel in CPython 3.11, 3.10 (the oldest it serves) and the newest CPython on the
# machine. The test dependencies are the package's `test` extra.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/lib/setup.sh
install_system_packages g++ libisal-dev zlib1g-dev libgtest-dev jellyfish exonerate emboss chromium clang-format
ensure_python_build_support
export NORVANE_DATA_DIR="${NORVANE_DATA_DIR:-$(find_genome_data "$root")}"
jobs=$(nproc)
# Each stage's banner says when it began, to see where CI's time goes.
stage() { echo "=== $1  (at ${SECONDS} s)"; }

stage "Wheel"
venv=$(ensure_venv "$root/.venv-test")
rm -rf "$root/build/wheel"
"$venv/bin/pip" wheel --no-deps -q -w "$root/build/wheel" "$root"
wheel=$(ls "$root"/build/wheel/norvane-*.whl)
"$venv/bin/pip" install -q --disable-pip-version-check --force-reinstall "$wheel[test]"
export PATH="$venv/bin:$PATH"
abi3audit --strict --report "$wheel"

stage "Checked habits: ruff, mypy, clang-format"
ruff check --quiet .
ruff format --check --quiet .
mypy
find src tests/cpp bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format --dry-run --Werror

run_cpp_tests() {  # name, build target, ctest arguments..., -- cmake arguments...
  local name=$1 target=$2; shift 2
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  local dir="$root/build/cpp-$name"
  stage "C++ tests: $name"
  cmake -S "$root" -B "$dir" -G Ninja -DNORVANE_BUILD_TESTS=ON -DNORVANE_BUILD_EXTENSION=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

run_cpp_tests release all -- -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cpp_tests asan all -- -DCMAKE_BUILD_TYPE=Debug "-DNORVANE_SANITIZE=address,undefined"
# ThreadSanitizer needs the address layout it expects; without address randomisation it always works.
# Only the threaded programs are built and run, and of them not the runs on a pool of one worker
# (nothing runs concurrently there) nor the seeded search on the real sets (the same threading as
# its random cases, on ten times the data).
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  bash -c "$(declare -f stage run_cpp_tests); SECONDS=$SECONDS root='$root' jobs=$jobs run_cpp_tests tsan norvane_threaded_tests -L threads -E 'OnPoolSize\..*/1\$|SeededRunOnRealSets' -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=thread"

run_python_tests() {  # python executable, venv folder, requirements to install..., -- pytest arguments...
  local python=$1 env=$2; shift 2
  local requirements=()
  while [ "$1" != "--" ]; do requirements+=("$1"); shift; done
  shift
  stage "Python tests: $("$python" --version)"
  [ -x "$env/bin/python" ] || "$python" -m venv "$env"
  "$env/bin/pip" install -q --disable-pip-version-check --force-reinstall "${requirements[@]}"
  (cd "$root/tests/python" && "$env/bin/python" -m pytest -q "$@")
}

run_python_tests "$venv/bin/python" "$venv" "$wheel[test]" --
# The one stable-ABI wheel in the oldest CPython it serves and in the newest one here: everything
# that touches the extension. The command's own layers above it (the command line, design, the Dask
# runs), pure Python, ran above.
for python in $(other_cpythons_to_test); do
  # Of the test extra, these tests use pytest and the two aligners; Dask and the build and lint
  # tools are not installed again.
  run_python_tests "$python" "$root/.venv-test-$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    "$wheel" pytest edlib parasail -- --ignore=test_cli.py --ignore=test_design.py --ignore=test_distributed.py \
    --ignore=test_groups.py --ignore=test_outdir.py --ignore=test_report_browser.py
done
