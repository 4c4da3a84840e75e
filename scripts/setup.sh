#!/usr/bin/env bash
# Installs the Debian packages the project needs (idempotent; run as root).
# Usage: scripts/setup.sh [--arm64] [extra package-list files...]
#   --arm64  also the cross toolchain, qemu-user and the arm64 libraries
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages-host.txt")
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
for arg in "$@"; do
  if [ "$arg" = "--arm64" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $SUDO dpkg --add-architecture arm64
    fi
    lists+=("$here/packages-arm64.txt")
  else
    lists+=("$arg")
  fi
done
wanted=$(grep -hv '^[[:space:]]*#' "${lists[@]}" | awk 'NF {print $1}' | sort -u)
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
