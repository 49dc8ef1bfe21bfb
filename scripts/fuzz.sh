#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time:
# FUZZ_SECONDS (default 45) in all, half to the exposure reader and a quarter each to the
# geometry file reader and the batch manifest reader, each from its seed corpus (the exposure
# reader's generated afresh, the others' copied from fuzz/seeds/). Findings land in
# build-fuzz/findings/<target>/ and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
total="${FUZZ_SECONDS:-45}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENOSR_FUZZ=ON \
  -DPLENOSR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target plenosr_fuzz_load plenosr_fuzz_geometry plenosr_fuzz_manifest \
  plenosr_fuzz_seeds
rm -rf build-fuzz/corpus build-fuzz/findings
mkdir -p build-fuzz/corpus/load build-fuzz/findings
build-fuzz/plenosr_fuzz_seeds build-fuzz/corpus/load
cp -r fuzz/seeds/geometry fuzz/seeds/manifest build-fuzz/corpus/
failed=0
# run TARGET SECONDS MAX_LEN
run() {
  local target=$1 seconds=$2 max_len=$3
  local findings=build-fuzz/findings/$target
  mkdir -p "$findings"
  echo "fuzz: $target: $(ls build-fuzz/corpus/"$target" | wc -l) seeds, ${seconds}s"
  # A finding stops the fuzzer with a non-zero status; the check below reports it.
  build-fuzz/plenosr_fuzz_"$target" build-fuzz/corpus/"$target" -max_total_time="$seconds" -max_len="$max_len" \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -artifact_prefix="$findings/" \
    -print_final_stats=1 >build-fuzz/fuzz-"$target".log 2>&1 || true
  tail -n 4 build-fuzz/fuzz-"$target".log
  if [ -n "$(ls -A "$findings")" ]; then
    echo "fuzz: $target: findings in $findings" >&2
    failed=1
  fi
}
run load $(( (total + 1) / 2 )) 65536
run geometry $(( (total + 3) / 4 )) 200000
run manifest $(( (total + 3) / 4 )) 8192
[ "$failed" -eq 0 ] && echo "fuzz: no findings"
exit "$failed"
