#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
set -euo pipefail
# The monitor's UPS group authenticator uses libsodium. The graphical
# console builds on Motif; its tests and demo run it on Xvfb, drive it with
# xdotool (under twm where a window manager matters), look at it with the X
# utilities and keep screenshots taken with ImageMagick; the two font
# packages hold the only "*helv*" fonts it asks for.
packages=(build-essential cmake g++ libgtest-dev googletest iproute2 util-linux procps
          tmux clang-format libsodium-dev
          libmotif-dev xvfb xdotool x11-utils imagemagick twm xfonts-75dpi xfonts-100dpi)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
