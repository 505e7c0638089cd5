#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format 14 makes of it (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is not installed (Debian clang-format-14): tools/install-deps.sh" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! "$format" --dry-run --Werror "${files[@]}" 2>/tmp/check-format.$$; then
  grep -o '^[^: ]*\.\(cpp\|h\):' /tmp/check-format.$$ | sort -u | sed 's/:$/: not formatted/' >&2
  rm -f /tmp/check-format.$$
  echo "Run: clang-format-14 -i on the files above." >&2
  exit 1
fi
rm -f /tmp/check-format.$$
echo "All ${#files[@]} C++ files are formatted."
