# Shared set-up steps of the scripts: system packages, a virtual environment, the genome data.

# Installs the Debian packages that are missing (apt-get update runs once, only when needed).
install_system_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing system packages: ${missing[*]}" >&2
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
}

# Creates the virtual environment at $1 when missing, installs the packages named after it, and
# prints its path.
ensure_venv() {
  local venv=$1; shift
  [ -x "$venv/bin/python" ] || python3 -m venv "$venv" >&2
  [ $# -eq 0 ] || "$venv/bin/python" -m pip install -q --disable-pip-version-check "$@" >&2
  echo "$venv"
}

# Prints the folder of real genome sets (../shared/data beside the repository) when it is on this
# machine, else nothing.
find_genome_data() {
  local root=$1
  if [ -d "$root/../shared/data" ]; then (cd "$root/../shared/data" && pwd); fi
  return 0
}

# Makes sure python3 can create virtual environments and compile extensions: on a Debian python3
# without them, installs python3-venv and python3-dev.
ensure_python_build_support() {
  local headers
  headers=$(python3 -c 'import os, sysconfig; print(os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")))')
  if [ "$headers" != "True" ] || ! python3 -c 'import ensurepip' 2>/dev/null; then
    install_system_packages python3-dev python3-venv
  fi
}

# Prints the CPython executables besides python3 that the tests run the wheel in: the newest 3.10
# (the oldest version the stable-ABI wheel serves) and the newest release above python3's own,
# each when this machine has it (pyenv's versions, or python3.X on PATH).
other_cpythons_to_test() {
  local own candidates=() python version
  own=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  for python in $(command -v python3.10 python3.12 python3.13 python3.14 2>/dev/null) \
                "$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"/versions/3.*/bin/python3; do
    [ -x "$python" ] && candidates+=("$python")
  done
  [ ${#candidates[@]} -eq 0 ] && return 0
  for python in "${candidates[@]}"; do
    version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])' 2>/dev/null) || continue
    echo "$version $python"
  done | sort -t. -k1,1n -k2,2n -k3,3n | awk -v own="$own" '
    { split($1, v, "."); minor = v[1] "." v[2] }
    minor == "3.10" { oldest = $2 }
    minor != own && minor != "3.10" { newest = $2; newest_minor = minor }
    END {
      if (oldest != "") print oldest
      split(own, o, "."); split(newest_minor, n, ".")
      if (newest != "" && n[2] + 0 > o[2] + 0) print newest
    }'
}
