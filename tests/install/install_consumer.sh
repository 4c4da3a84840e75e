#!/usr/bin/env bash
# Installs the build into a temporary prefix and moves the prefix elsewhere
# (nothing may depend on where it was installed), then builds the README's C
# example against it with CMake and with pkg-config and renders the sample
# with both and with the installed soravel-render, each through the installed
# configuration and stand-ins and pixel for pixel alike.
# With PYTHON (the interpreter the module was built for) the installed Python
# module renders the same frame too.
# Usage: install_consumer.sh SOURCE BUILD FRAME_FILES CMAKE C_COMPILER LIBDIR [PYTHON PYTHON_DIR]
set -euo pipefail
source_dir=$1 build_dir=$2 frame_files=$3 cmake=$4 cc=$5 libdir=$6 python=${7:-} python_dir=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/installed_run.sh"
work=$(mktemp -d /tmp/soravel-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build_dir" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
config=$prefix/share/soravel/config/platform1

# The fenced block of the README whose first line starts with $1.
readme_block() {
  awk -v first="$1" '
    /^```/ { if (capturing) exit; fence = !fence; opening = fence; next }
    opening { opening = 0; if (index($0, first) == 1) capturing = 1 }
    capturing { print }' "$source_dir/README.md"
}
mkdir -p "$work/cmake" "$work/pc"
readme_block "/* soravel_example.c" >"$work/soravel_example.c"
readme_block "# CMakeLists.txt of soravel_example" >"$work/cmake/CMakeLists.txt"
[ -s "$work/soravel_example.c" ] && [ -s "$work/cmake/CMakeLists.txt" ] || { echo "README example not found" >&2; exit 1; }
cp "$work/soravel_example.c" "$work/cmake/"

# Both ways of consuming the installed package.
"$cmake" -S "$work/cmake" -B "$work/cmake/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
"$cmake" --build "$work/cmake/build" >/dev/null
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$work/soravel_example.c" $(pkg-config --cflags --libs soravel) \
  -Wl,-rpath,"$(pkg-config --variable=libdir soravel)" -o "$work/pc/soravel_example"
[ "$(pkg-config --variable=configdir soravel)/platform1" -ef "$config" ]

size=$("$frame_files" prepare "$source_dir/samples/aloe_left.jpg" "$source_dir/samples/aloe_disparity.png" \
  "$work/frame.nv21" "$work/disparity.gray")
focus=190 blur=120

# The installed renderer with its default configuration, which must be the
# installed one.
traced "$work/render.trace" "$prefix" "$prefix/bin/soravel-render" --image "$work/frame.nv21" --size "$size" \
  --disparity "$work/disparity.gray" --focus $focus --blur $blur --out "$work/reference.png" --log-level 4 \
  >/dev/null 2>"$work/render.log"
grep -qF "configPath:$prefix/" "$work/render.log" || { echo "soravel-render did not use the installed configuration" >&2; exit 1; }

for example in "$work/cmake/build/soravel_example" "$work/pc/soravel_example"; do
  rm -f "$work/out.ppm"
  traced "$work/example.trace" "$prefix" "$example" "$config" "${size%x*}" "${size#*x}" "$work/frame.nv21" \
    "$work/disparity.gray" $focus $blur "$work/out.ppm"
  same_pixels "$work/reference.png" "$work/out.ppm"
done

if [ -n "$python" ]; then
  cd "$work"
  traced "$work/python.trace" "$prefix" env PYTHONPATH="$prefix/$python_dir" "$python" -c '
import sys, numpy, soravel
config, width, height = soravel.default_config(), int(sys.argv[1]), int(sys.argv[2])
assert config.startswith(sys.argv[3] + "/"), config
frame = numpy.fromfile("frame.nv21", numpy.uint8)
disparity = numpy.fromfile("disparity.gray", numpy.uint8).reshape(height, width)
with soravel.Renderer() as r:
    rgb = r.render(frame, disparity, focus=int(sys.argv[4]), blur=float(sys.argv[5]), size=(width, height))
with open("python.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (width, height) + rgb.tobytes())
' "${size%x*}" "${size#*x}" "$prefix" $focus $blur
  same_pixels "$work/reference.png" "$work/python.ppm"
fi

# The environment override still wins over the installed stand-ins.
mkdir "$work/empty"
if SORAVEL_VENDOR_LIB_DIR=$work/empty "$work/pc/soravel_example" "$config" "${size%x*}" "${size#*x}" \
  "$work/frame.nv21" "$work/disparity.gray" $focus $blur "$work/out.ppm" 2>"$work/override.log"; then
  echo "rendered without the runtime stand-in" >&2
  exit 1
fi
grep -qF "dlopen($work/empty/libknrt.so) failed!" "$work/override.log"
echo "installed package consumed with CMake and pkg-config; renders identical to soravel-render"
