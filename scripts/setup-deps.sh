#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-14 libclang-rt-14-dev
  lld  # links the test build several times faster than the default linker
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libboost-regex-dev libboost-date-time-dev libboost-iostreams-dev libboost-locale-dev
  libssl-dev rapidjson-dev liblog4cpp5-dev libb64-dev libcurl4-openssl-dev
  libtinyxml-dev libminizip-dev zlib1g-dev libxxhash-dev libsqlcipher-dev
  libcxxopts-dev libwebsocketpp-dev libhttp-parser-dev libglib2.0-dev
  libgtk-3-dev libxi-dev libxtst-dev libxfixes-dev xvfb  # dialogs, pasteboard, pointer; Xvfb for their tests
  libnotify-dev dbus-daemon  # the notification agent and its private session bus in tests
  libwebkit2gtk-4.1-dev  # the desktop application's web view
  desktop-file-utils xdg-utils  # the desktop database and URL handler defaults the wizard updates
  fonts-inter fonts-dejavu-core fonts-dejavu-extra libjs-jquery libjs-underscore  # embedded fonts and test content
  curl iproute2
  python3  # the layer check of the test command
  unzip  # the baseline of the zip extraction benchmark
  nodejs fonts-roboto-unhinted  # the web interface's logic tests and its fonts
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
