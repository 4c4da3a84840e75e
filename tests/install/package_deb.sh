#!/usr/bin/env bash
# Builds the Debian package, checks its declared dependencies, unpacks it
# with dpkg-deb -x into a temporary folder and renders the packaged sample
# with the packaged soravel-render from there, on the packaged configuration
# and stand-ins: the picture must equal the build tree's renderer's.
# Usage: package_deb.sh SOURCE BUILD FRAME_FILES CPACK BUILT_RENDERER
set -euo pipefail
source_dir=$1 build_dir=$2 frame_files=$3 cpack=$4 built_renderer=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/installed_run.sh"
work=$(mktemp -d /tmp/soravel-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package in $work/package" >&2; exit 1; }
deb=${debs[0]}

# Runtime dependencies come from the binaries: the libraries the library and
# the renderer link, never one of the stand-ins the package carries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for package in libc6 libstdc++6 libcjson1 libhwy1 libjpeg62-turbo libpng16-16; do
  grep -qxF "$package" <<<"$names" || { echo "Depends lacks $package" >&2; exit 1; }
done
if grep -qiE "soravel|yeno|knrt" <<<"$names"; then
  echo "Depends names a library the package carries itself" >&2
  exit 1
fi

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
samples=$usr/share/soravel/samples
traced "$work/render.trace" "$work/root" "$usr/bin/soravel-render" --image "$samples/aloe_left.jpg" \
  --disparity "$samples/aloe_disparity.png" --focus-at 830,880 --blur 120 --out "$work/packaged.png" \
  --log-level 4 >/dev/null 2>"$work/render.log"
grep -qF "configPath:$usr/" "$work/render.log" || { echo "the packaged renderer did not use the packaged configuration" >&2; exit 1; }

"$built_renderer" --image "$source_dir/samples/aloe_left.jpg" --disparity "$source_dir/samples/aloe_disparity.png" \
  --focus-at 830,880 --blur 120 --out "$work/built.png" >/dev/null
same_pixels "$work/built.png" "$work/packaged.png"
echo "package $(basename "$deb") unpacked and rendered the sample as the build tree does"
