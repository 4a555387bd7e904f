#!/usr/bin/env bash
# Builds everything: the normal tree in build/ and the sanitizer tree in
# build-asan/.  Run as root, it first installs the Debian packages that are
# missing.
set -euo pipefail
cd "$(dirname "$0")"

packages=(clang lld cmake ninja-build zlib1g-dev libgtest-dev python3 libc6-i386 lib32stdc++6 lib32gcc-s1)
if [ "$(id -u)" = 0 ] && command -v dpkg-query >/dev/null; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
fi

jobs=${JOBS:-$(nproc)}
configure() {  # tree, extra cmake arguments
  local tree=$1; shift
  if [ ! -f "$tree/build.ninja" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@"
  fi
  cmake --build "$tree" -j "$jobs"
}

configure build
if [ "${ZOB_NO_ASAN:-0}" != 1 ]; then
  configure build-asan -DZOB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
