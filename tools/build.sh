#!/usr/bin/env bash
# Configures and builds into the folder given (default build/), with extra CMake arguments.
# KOLT_BUILD_TARGET=name builds that target alone.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${KOLT_BUILD_TARGET:+--target "$KOLT_BUILD_TARGET"}
