#!/usr/bin/env bash
# Renders the shipped sample scene (samples/) with a shallow depth of field:
# installs the missing Debian packages (as root, through scripts/setup.sh),
# builds the library, the host stand-ins and soravel-render, renders the
# photo focused on the flower pot, and prints where the result and the
# side-by-side comparison are.
# Usage: scripts/render-sample.sh [build-dir]   (default: ./build)
# SORAVEL_FOCUS_AT (x,y in image pixels) and SORAVEL_BLUR change the focus
# point and the degree of blur.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
focus=${SORAVEL_FOCUS_AT:-830,880}
blur=${SORAVEL_BLUR:-120}

if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null; then
  "$repo/scripts/setup.sh"
else
  echo "render-sample: not root and no sudo: assuming the packages of scripts/packages-host.txt are installed" >&2
fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target soravel-render -j "${SORAVEL_JOBS:-$(nproc)}"

out="$build/sample"
mkdir -p "$out"
"$build/tools/soravel-render/soravel-render" \
  --image "$repo/samples/aloe_left.jpg" --disparity "$repo/samples/aloe_disparity.png" \
  --focus-at "$focus" --blur "$blur" \
  --out "$out/aloe_bokeh.png" --compare "$out/aloe_compare.png" --timing
echo
echo "Rendered picture:   $out/aloe_bokeh.png"
echo "Comparison picture: $out/aloe_compare.png (input, disparity, result)"
