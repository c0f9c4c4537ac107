#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while.
#   tools/run_fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCALPRV_FUZZ=ON \
  -DCALPRV_TESTS=OFF -DCALPRV_BENCH=OFF
cmake --build build-fuzz --target calprv_fuzz_all -j"$(nproc 2>/dev/null || echo 2)"
shopt -s nullglob
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus=$PWD/build-fuzz/corpus/$name  # absolute: a target may change directory
  mkdir -p "$corpus"
  echo "== $name for ${secs}s"
  "$target" -max_total_time="$secs" -max_len=16384 "$corpus"
done
