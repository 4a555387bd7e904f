#!/usr/bin/env bash
# Runs every test: builds both trees if needed, then the whole suite in the
# normal tree and again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
jobs=${JOBS:-$(nproc)}
status=0
for tree in build build-asan; do
  [ -d "$tree" ] || continue
  echo "== tests in $tree"
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" || status=1
done
exit $status
