#!/usr/bin/env bash
# Runs every test: builds both trees if needed, then the whole suite in the
# normal tree and again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
jobs=${JOBS:-$(nproc)}
status=0
for tree in build build-asan; do
  if [ "$tree" = build-asan ] && [ "${ZOB_NO_ASAN:-0}" = 1 ]; then
    # build.sh did not rebuild it: its results would be those of older code.
    echo "== skipping the tests in $tree (ZOB_NO_ASAN=1)"
    continue
  fi
  if [ ! -d "$tree" ]; then
    echo "== skipping the tests in $tree: it has not been built"
    continue
  fi
  echo "== tests in $tree"
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" || status=1
done
exit $status
