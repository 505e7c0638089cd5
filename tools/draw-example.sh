#!/usr/bin/env bash
# Builds KOLT and draws the signal graph of a bundled example into out/: NAME.dot (Graphviz
# text) always, NAME.svg as well where Graphviz is installed, and NAME.txt, the listing of the
# code of the first block.
# Usage: tools/draw-example.sh [example]   (default: echo)
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-echo}
if [ ! -f "examples/$example.qno" ]; then
  echo "No example examples/$example.qno; see examples/ for the others." >&2
  exit 2
fi
KOLT_BUILD_TARGET=kolt tools/build.sh build
mkdir -p out
cd out
# A tenth of a second of sound is enough: the graph is written as compiled, the listing of
# block 0. A program that plays on an output device renders it to a file instead.
render=()
grep -q "outdevice" "../examples/$example.qno" && render=(--render="$example.wav")
../build/kolt/kolt "${render[@]}" --seconds=0.1 --graph="$example.dot" --listing="$example.txt" \
  "../examples/$example.qno" </dev/null >/dev/null
echo "Wrote $(pwd)/$example.dot and $(pwd)/$example.txt."
if command -v dot >/dev/null; then
  dot -Tsvg -o "$example.svg" "$example.dot"
  echo "Wrote $(pwd)/$example.svg."
else
  echo "Graphviz is not installed (Debian graphviz): no picture drawn." >&2
fi
