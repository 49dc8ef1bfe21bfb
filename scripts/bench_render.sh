#!/usr/bin/env bash
# Times a 60-frame parallax animation of the full-size reconstruction of the synthetic
# sample (frames as PNG and the H.264 video), with PLENOSR_TIMINGS on.
#   scripts/bench_render.sh [WORK] [plenosr-render options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
work=${1:-work/render}
shift || true
root=$(scripts/render_sample.sh "$work")
out="$work/parallax"
start=$(date +%s%N)
PLENOSR_TIMINGS=1 /usr/bin/time -f "bench_render: %e s wall, %U s user, %S s system, %M KiB peak" \
  "$build/plenosr-render" --run "$root" --circle 3 --frames 60 -o "$out" -q "$@" >/dev/null
end=$(date +%s%N)
ms=$(((end - start) / 1000000))
echo "bench_render: 60 frames in $((ms / 1000)).$(printf %03d $((ms % 1000))) s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
ls -l "$out/parallax.mp4"
