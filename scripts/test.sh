#!/usr/bin/env bash
# Installs everything the tests need on a fresh machine, then runs them all: the C++ unit tests
# (optimised, then under AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded ones
# under ThreadSanitizer) and the Python tests against a freshly built wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/lib/setup.sh
install_system_packages g++ libisal-dev zlib1g-dev libgtest-dev jellyfish
ensure_python_build_support
venv=$(ensure_venv "$root/.venv-test" cmake ninja pytest edlib parasail abi3audit click primer3-py)
export PATH="$venv/bin:$PATH"
export NORVANE_DATA_DIR="${NORVANE_DATA_DIR:-$(find_genome_data "$root")}"
jobs=$(nproc)

run_cpp_tests() {  # name, ctest arguments..., -- cmake arguments...
  local name=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  local dir="$root/build/cpp-$name"
  echo "=== C++ tests: $name"
  cmake -S "$root" -B "$dir" -G Ninja -DNORVANE_BUILD_TESTS=ON -DNORVANE_BUILD_EXTENSION=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

run_cpp_tests release -- -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cpp_tests asan -- -DCMAKE_BUILD_TYPE=Debug "-DNORVANE_SANITIZE=address,undefined"
# ThreadSanitizer needs the address layout it expects; without address randomisation it always works.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  bash -c "$(declare -f run_cpp_tests); root='$root' jobs=$jobs run_cpp_tests tsan -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=thread"

echo "=== Python tests"
rm -rf "$root/build/wheel"
pip wheel --no-deps -q -w "$root/build/wheel" "$root"
abi3audit --strict --report "$root"/build/wheel/norvane-*.whl
pip install -q --force-reinstall --no-deps "$root"/build/wheel/norvane-*.whl
(cd "$root/tests/python" && python -m pytest -q)
