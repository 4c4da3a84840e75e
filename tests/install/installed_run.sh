# Shared by the install tests (sourced). Runs installed programs under the
# dynamic loader's trace, so a test can prove where every shared object,
# the stand-ins opened at run time included, came from.

# Verdicts go to the test's own standard error, also when the caller sends
# the command's output elsewhere.
exec 3>&2

# traced TRACE ROOT COMMAND...: runs COMMAND with the loader's trace in
# TRACE.*; fails unless it succeeds, loads the runtime stand-in from below
# ROOT and loads nothing from the source or build tree.
traced() {
  local trace=$1 root=$2
  shift 2
  rm -f "$trace".*
  if ! env -u SORAVEL_VENDOR_LIB_DIR LD_DEBUG=libs,files LD_DEBUG_OUTPUT="$trace" "$@"; then
    echo "FAILED: $*" >&3
    return 1
  fi
  if grep -hF -e "$source_dir" -e "$build_dir" "$trace".* >&3; then
    echo "FAILED: $1 loaded the lines above from the source or build tree" >&3
    return 1
  fi
  if ! grep -hq "file=${root//./\\.}/.*libknrt\.so " "$trace".*; then
    echo "FAILED: $1 did not open the runtime stand-in below $root" >&3
    return 1
  fi
}

# same_pixels A B: the two pictures hold the same pixels.
same_pixels() {
  "$frame_files" same "$1" "$2"
}
