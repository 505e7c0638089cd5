#!/usr/bin/env bash
# Fails when a source file includes a project header of a folder that is not below its own.
# The layers, from the top: driver, view and frontend (side by side), preprocessor and midi
# (side by side), graph, audio, base, common; tanvex uses common only.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [kolt/driver]="kolt/driver kolt/view kolt/frontend kolt/preprocessor kolt/midi kolt/graph kolt/audio kolt/base common"
  [kolt/view]="kolt/view kolt/graph kolt/audio kolt/base common"
  [kolt/frontend]="kolt/frontend kolt/preprocessor kolt/midi kolt/graph kolt/audio kolt/base common"
  [kolt/preprocessor]="kolt/preprocessor kolt/audio kolt/base common"
  [kolt/midi]="kolt/midi kolt/graph kolt/audio kolt/base common"
  [kolt/graph]="kolt/graph kolt/audio kolt/base common"
  [kolt/audio]="kolt/audio kolt/base common"
  [kolt/base]="kolt/base common"
  [common]="common"
  [tanvex]="tanvex common"
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line include; do
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$include")
    used=$(dirname "$header")
    if [[ " ${allowed[$folder]} " != *" $used "* ]]; then
      echo "$file:$line: $folder may not include $header" >&2
      status=1
    fi
  done < <(grep -Hn '^#include "[a-z]*/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
done
[ "$status" -eq 0 ] && echo "Every include points down the layers."
exit "$status"
