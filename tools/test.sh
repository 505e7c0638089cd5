#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests that read the shared fixtures
# (../shared/fixtures beside the repository) skip where that folder is missing; the last line
# says how many did.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build -DKOLT_TESTS=ON
status=0
ctest --test-dir build --output-on-failure -j"$(($(nproc) * 2))" || status=$?
# Every such test says so once in its output: "fixtures folder FOLDER is not present".
log=build/Testing/Temporary/LastTest.log
skip='^fixtures folder .* is not present$'
skipped=$(grep -c "$skip" "$log" 2>/dev/null || true)
if [ "${skipped:-0}" -gt 0 ]; then
  echo "$skipped tests skipped: $(grep -m1 "$skip" "$log")"
else
  echo "0 tests skipped for want of the shared fixtures"
fi
exit "$status"
