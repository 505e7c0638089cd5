#!/usr/bin/env bash
# Installs what is missing, builds KOLT and TANVEX, and renders a bundled example to a WAV file
# in out/.
# Usage: tools/run-example.sh [example [seconds]]   (default: chord, 3 seconds)
# Programs that play on an output device are rendered to out/NAME.wav, as on a machine without
# a sound card; programs that write their own file with outfile write out/NAME.wav themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-chord}
seconds=${2:-3}
if [ ! -f "examples/$example.qno" ]; then
  echo "No example examples/$example.qno; see examples/ for the others." >&2
  exit 2
fi
tools/install-deps.sh --runtime-only
KOLT_BUILD_TARGET=kolt tools/build.sh build
KOLT_BUILD_TARGET=tanvex tools/build.sh build
mkdir -p out
cd out
# Standard input is not the keyboard here, so the run ends after the seconds given.
../build/kolt/kolt --render="$example.wav" --seconds="$seconds" "../examples/$example.qno" \
  </dev/null
echo "Wrote $(pwd)/$example.wav: $seconds seconds of examples/$example.qno."
