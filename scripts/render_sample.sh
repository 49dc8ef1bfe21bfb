#!/usr/bin/env bash
# Makes (once) what the renderer's pictures and benchmark start from: the synthetic sample
# (plenosr-synth --draft) in WORK (default work/render) and a quality-mode run on it with
# float depth maps in WORK/result. Prints the run's output root.
#   scripts/render_sample.sh [WORK]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
work=${1:-work/render}
if [ ! -f "$work/raw/watch1_WB.tiff" ]; then
  echo "render_sample: rendering the sample into $work" >&2
  "$build/plenosr-synth" --draft "$work" >/dev/null
fi
if [ ! -d "$work/result/bigSR/view081/quality/depth" ]; then
  echo "render_sample: reconstructing it (quality mode, float depth; a few minutes)" >&2
  (cd "$work" && "$build/plenosr" --mode quality --float-depth --no-wait -q >/dev/null)
fi
echo "$work/result"
