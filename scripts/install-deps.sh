#!/usr/bin/env bash
# Installs the Debian packages Valtemo builds, runs and tests with. Safe to run again:
# only what is missing is installed.
set -euo pipefail

packages=(
  g++ clang-14 libclang-rt-14-dev cmake make pkg-config
  tcl-dev tk-dev
  libsqlite3-dev libsqlitecpp-dev
  nlohmann-json3-dev libcurl4-openssl-dev uuid-dev libicu-dev
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool twm xdg-utils
  fonts-liberation fonts-noto-color-emoji
  g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "Instalando pacotes: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
