#!/usr/bin/env bash
# The WebAssembly build's frame times under node against the native build's
# portable (scalar) and vector (AVX2) paths, in one run: smooth frames of a
# 60-frame transition through the module, one thread unless said, as
# medians in milliseconds and as ratios to the native portable path.
# Usage: bench/wasm_vs_native.sh [NATIVE_BUILD [WASM_BUILD [SIZE [WASM_THREADS_BUILD]]]]
#   (default build, build-wasm, 1280x720, and build-wasm-threads when it
#   holds tarvo_frame_time: scripts/build-wasm build-wasm-threads
#   -DTARVO_WASM_THREADS=ON; the builds need tarvo_frame_time, which
#   scripts/build and scripts/build-wasm make)
# Measure on an otherwise idle machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-"$root/build"}/bin/tarvo_frame_time
wasm=${2:-"$root/build-wasm"}/bin/tarvo_frame_time.js
size=${3:-1280x720}
threaded=${4:-"$root/build-wasm-threads"}/bin/tarvo_frame_time.js
for program in "$native" "$wasm"; do
  [ -e "$program" ] || { echo "wasm_vs_native: $program is missing (build it first)" >&2; exit 1; }
done

# One line of tarvo_frame_time: "... median M ms a frame, last ten frames L ms"
run() {
  local label=$1
  shift
  local line
  line=$("$@" --size "$size" --rounds 3 --quality smooth)
  local all last
  all=$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$line")
  last=$(sed -E 's/.*last ten frames ([0-9.]+) ms.*/\1/' <<<"$line")
  printf '%s\t%s\t%s\n' "$label" "$all" "$last"
}

{
  run "native portable (scalar), 1 thread" "$native" --paths spans --threads 1
  run "native AVX2, 1 thread" "$native" --paths simd --threads 1
  run "native AVX2, 2 threads (taskset -c 0,1)" taskset -c 0,1 "$native" --paths simd --threads 2
  run "native AVX2, all threads" "$native" --paths simd --threads 0
  run "wasm portable (scalar), node" node "$wasm" --paths spans --threads 1
  run "wasm SIMD128, node" node "$wasm" --paths simd --threads 1
  if [ -e "$threaded" ]; then
    run "wasm SIMD128, node, 2 threads (taskset -c 0,1)" taskset -c 0,1 node "$threaded" --paths simd --threads 2
    run "wasm SIMD128, node, 4 threads" node "$threaded" --paths simd --threads 4
  fi
} | awk -F '\t' -v size="$size" '
  NR == 1 { base = $2; baseLast = $3
            printf "%-50s %12s %8s %14s %8s\n", "smooth " size, "median ms", "ratio", "last ten ms", "ratio" }
  { printf "%-50s %12.2f %8.2f %14.2f %8.2f\n", $1, $2, $2 / base, $3, $3 / baseLast }'
echo "(ratio: time against the native portable path; below 1 is faster)"
