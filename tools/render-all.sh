#!/usr/bin/env bash
# Renders every program of examples/ and every fixture module (through TANVEX and the module
# wrapper) with both backends, and prints one checksum line per WAV file. Run it with the
# binaries of two builds and compare the listings to show that a change keeps every output.
# Usage: tools/render-all.sh KOLT TANVEX OUTDIR [SECONDS]   (modules are cut at SECONDS, 600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kolt=$(realpath "$1")
tanvex=$(realpath "$2")
out=$3
seconds=${4:-600}
fixtures=$root/../shared/fixtures/mod
mkdir -p "$out"
out=$(realpath "$out")

render() { # name, backend flag or "", then the kolt arguments
  local name=$1 flag=$2
  shift 2
  local dir=$out/$name${flag:+-interpret}
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  "$kolt" ${flag:+"$flag"} "$@" </dev/null >log.txt 2>&1 || echo "$name: kolt failed" >>log.txt
}

for backend in "" --interpret; do
  for source in "$root"/examples/*.qno; do
    name=$(basename "$source" .qno)
    [ "$name" = module_wrapper ] && continue
    if grep -q outdevice "$source"; then
      render "$name" "$backend" --render="$name.wav" --seconds=3 "$source"
    else
      render "$name" "$backend" --seconds=3 "$source"
    fi
  done
  if [ -d "$fixtures" ]; then
    for module in "$fixtures"/*.mod; do
      name=$(basename "$module" .mod)
      dir=$out/$name${backend:+-interpret}
      rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
      cp "$module" tune.mod
      "$tanvex" -s tune.mod >log.txt 2>&1 || echo "tanvex failed" >>log.txt
      cp tune.QNO song.qno 2>/dev/null || true
      "$kolt" ${backend:+"$backend"} --seconds="$seconds" "$root/examples/module_wrapper.qno" \
        </dev/null >>log.txt 2>&1 || echo "kolt failed" >>log.txt
    done
  else
    echo "no fixture modules at $fixtures" >&2
  fi
done

cd "$out"
find . -name '*.wav' -print0 | sort -z | xargs -0 md5sum
