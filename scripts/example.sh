#!/usr/bin/env bash
# Installs norvane into a virtual environment and runs the main job on the lambda example: primer
# pairs designed in the regions only the modified lambda has, checked against the other lambdas.
# The outputs go to build/example; the top pairs are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/setup.sh
install_system_packages g++ libisal-dev
ensure_python_build_support
venv=$(ensure_venv "$PWD/.venv-example" .)
"$venv/bin/norvane" design examples/lambda/reference/lambda_modified.fasta examples/lambda/comparison \
  -o build/example "$@"
