#!/usr/bin/env bash
# Draws the pictures of the README's section "Light-field outputs" into docs/ from the
# synthetic sample's reconstruction: a focal pair, an EPI and a frame of the parallax. Each
# is a crop at half size, so the files stay small.
#   scripts/render_docs.sh [WORK]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
root=$(scripts/render_sample.sh "${1:-work/render}")
mkdir -p docs
render() { "$build/plenosr-render" --run "$root" -q "$@" >/dev/null; }
# Background (-1.25), checkerboard (0.25) and disc (1.5) meet in this region.
region=(--crop 1000 150 720 480 --scale 0.5)
render --refocus 1.5 --aperture 4 "${region[@]}" -o docs/refocus-near.png
render --refocus -1.25 --aperture 4 "${region[@]}" -o docs/refocus-far.png
# The row through the disc's middle, from the views (top) and the reconstruction (bottom).
render --epi-row 817 --crop 900 0 1000 150 -o docs/epi-row.png
# The first frame of the circle of radius 3 (view row 4, column 7): the disc moves left over
# the checkerboard and uncovers background on its right, filled from the background side.
render --view 4 7 --crop 1600 450 720 480 --scale 0.5 -o docs/parallax-frame.png \
  --mask docs/parallax-mask.png
ls -l docs/*.png
