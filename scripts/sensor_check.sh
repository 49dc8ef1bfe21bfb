#!/usr/bin/env bash
# Realistic baseline: one full-size scene rendered as the sensor records it (plenosr-synth
# --sensor) and decoded the plain way (scripts/sensor_check_decode.cpp: the scene over the
# mean white, both less the dark frame's median, to 8 bits, demosaiced by the image
# library), then reconstructed by plenosr and measured by plenosr-eval, beside the same
# scene's idealised inputs run the same way. The two runs go one after the other.
# The plain decode scales by the exposure ratio that gt/sensor.json records (the one number
# it takes from the truth), so the figures show what the formation costs, not a misjudged
# exposure.
# Usage: scripts/sensor_check.sh [WORKDIR] [plenosr-synth options, e.g. --scene slant]
#        (default WORKDIR ./work/sensor-check; build plenosr, plenosr-synth and plenosr-eval first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build"
work="$root/work/sensor-check"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then work=$1; shift; fi
rm -rf "$work"
mkdir -p "$work/realistic/raw"
work=$(realpath "$work")

g++ -O2 -std=c++17 -I/usr/include/opencv4 "$root/scripts/sensor_check_decode.cpp" -o "$work/plain-decode" \
  -lopencv_imgcodecs -lopencv_imgproc -lopencv_core

start=$(date +%s)
"$bin/plenosr-synth" --sensor "$@" "$work/exposure" | tail -n 1
echo "plenosr-synth --sensor took $(( $(date +%s) - start )) s of wall time"

# 8-bit value of a scene pixel as bright as the white: 255 x white level / scene level.
field() { grep -o "\"$1\": [0-9.eE+-]*" "$work/exposure/gt/sensor.json" | awk '{print $2}'; }
scale=$(awk -v w="$(field white_level_electrons)" -v s="$(field scene_level_electrons)" 'BEGIN {printf "%.6f", 255 * w / s}')
"$work/plain-decode" "$work/exposure/sensor" "$scale" "$work/realistic/raw"

for run in ideal realistic; do
  dir="$work/$run"
  [ "$run" = ideal ] && dir="$work/exposure/ideal"
  start=$(date +%s)
  (cd "$dir" && "$bin/plenosr" --no-wait --float-depth -q >"$work/$run-plenosr.log")
  echo "plenosr on the $run inputs took $(( $(date +%s) - start )) s of wall time"
  "$bin/plenosr-eval" "$dir/result" "$work/exposure/gt" >"$work/$run-eval.txt"
done

for run in ideal realistic; do
  echo
  echo "== $run inputs"
  sed -n '/^quality against/,$p' "$work/$run-eval.txt"
done
