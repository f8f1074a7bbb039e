#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and unpacks TinyXML's
# Debian source under third_party/. Idempotent: when everything is present it touches no network.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  g++-mingw-w64-i686-posix mingw-w64-i686-dev
  cmake ninja-build
  wine wine32:i386
  xvfb xauth
  osslsigncode openssl
  dpkg-dev
  googletest
  clang-14 libclang-rt-14-dev libssl-dev
  curl imagemagick python3
  nginx-light tinyproxy
)

missing=()
for p in "${packages[@]}"; do
  # dpkg-query prints "install ok installed" only for a fully installed package
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

srcdir="$root/third_party"
need_source=0
[ -f "$srcdir/tinyxml/tinyxml.cpp" ] || need_source=1

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

if [ "$need_source" = 1 ]; then
  # apt-get source needs a deb-src entry for the main archive
  src_list=/etc/apt/sources.list.d/updater-deb-src.sources
  if [ ! -f "$src_list" ]; then
    $sudo tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
  fi
fi

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ] || [ "$need_source" = 1 ]; then
  $sudo apt-get update -qq
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$need_source" = 1 ]; then
  echo "setup: unpacking the tinyxml source"
  rm -rf "$srcdir/tinyxml" "$srcdir/tinyxml-src"
  mkdir -p "$srcdir/tinyxml-src"
  (cd "$srcdir/tinyxml-src" && apt-get source -qq tinyxml >/dev/null 2>&1)
  unpacked=$(find "$srcdir/tinyxml-src" -mindepth 1 -maxdepth 1 -type d -name 'tinyxml-*' | head -n 1)
  [ -n "$unpacked" ] || { echo "setup: apt-get source tinyxml unpacked nothing" >&2; exit 1; }
  mv "$unpacked" "$srcdir/tinyxml"
  rm -rf "$srcdir/tinyxml-src"
fi
