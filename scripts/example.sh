#!/usr/bin/env bash
# Installs norvane into a virtual environment and runs the main job on the lambda example: region
# discovery, then the specificity check of primer pairs designed in the regions found.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/setup.sh
install_system_packages g++ libisal-dev
ensure_python_build_support
venv=$(ensure_venv "$PWD/.venv-example" .)
"$venv/bin/python" examples/run_example.py --out build/example "$@"
