#!/usr/bin/env bash
# Installs what is missing, builds, and renders a bundled example to a WAV file in out/.
# Usage: tools/run-example.sh [example [seconds]]   (default: resonator, 3 seconds)
# The examples constants, resonator and waveshapes each write NAME.wav for examples/NAME.qno.
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-resonator}
seconds=${2:-3}
if [ ! -f "examples/$example.qno" ]; then
  echo "No example examples/$example.qno; see examples/ for the others." >&2
  exit 2
fi
tools/install-deps.sh --runtime-only
tools/build.sh build -DKOLT_TESTS=OFF -DKOLT_BENCH=OFF
mkdir -p out
cd out
# Standard input is not the keyboard here, so the run ends after the seconds given.
../build/kolt/kolt "../examples/$example.qno" --seconds="$seconds" </dev/null
echo "Wrote $(pwd)/$example.wav: $seconds seconds of examples/$example.qno."
