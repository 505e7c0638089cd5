#!/usr/bin/env bash
# Installs what is missing, builds, and runs KOLT on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --runtime-only
tools/build.sh build -DKOLT_TESTS=OFF -DKOLT_BENCH=OFF
mkdir -p out
cd out
../build/kolt/kolt ../examples/constants.qno
