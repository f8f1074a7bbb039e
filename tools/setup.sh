#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and unpacks the Debian
# sources of TinyXML and Zstandard under third_party/. Idempotent: when everything is present it
# touches no network.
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
  clang-14 libclang-rt-14-dev libssl-dev libcurl4-openssl-dev
  libzstd-dev zstd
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
[ -f "$srcdir/zstd/lib/zstd.h" ] || need_source=1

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

# unpack_source PACKAGE FOLDER: Debian's source of PACKAGE, its patches applied, as
# third_party/FOLDER.
unpack_source() {
  local package=$1 folder=$2 unpacked
  echo "setup: unpacking the $package source"
  rm -rf "${srcdir:?}/$folder" "$srcdir/$folder-src"
  mkdir -p "$srcdir/$folder-src"
  (cd "$srcdir/$folder-src" && apt-get source -qq "$package" >/dev/null 2>&1)
  unpacked=$(find "$srcdir/$folder-src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$unpacked" ] || { echo "setup: apt-get source $package unpacked nothing" >&2; exit 1; }
  mv "$unpacked" "$srcdir/$folder"
  rm -rf "$srcdir/$folder-src"
}

# source_version FOLDER: the Debian version of the source unpacked in third_party/FOLDER, from
# the first line of its changelog ("tinyxml (2.6.2-6+deb12u1) bookworm; urgency=medium").
source_version() {
  sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$srcdir/$1/debian/changelog" 2>/dev/null
}

# check_source PACKAGE FOLDER WHEN: compares the unpacked version with the one that
# cmake/third-party-sources.txt records, and says plainly when they differ. Nothing stops:
# the archive serves only its current version, and the tests decide whether it works.
check_source() {
  local package=$1 folder=$2 when=$3 recorded unpacked
  recorded=$(awk -v p="$package" '$1 == p { print $2 }' "$root/cmake/third-party-sources.txt")
  unpacked=$(source_version "$folder")
  [ -n "$unpacked" ] && [ "$unpacked" = "$recorded" ] && return 0
  echo "setup: NOTE: $when $package ${unpacked:-of an unknown version} (third_party/$folder)," \
    "but the tests last passed with ${recorded:-no recorded version} (cmake/third-party-sources.txt)." \
    "Going on: the tests decide; when they pass, record the new version there."
}

if [ -f "$srcdir/tinyxml/tinyxml.cpp" ]; then
  check_source tinyxml tinyxml "third_party holds"
else
  unpack_source tinyxml tinyxml
  check_source tinyxml tinyxml "the archive served"
fi
if [ -f "$srcdir/zstd/lib/zstd.h" ]; then
  check_source libzstd zstd "third_party holds"
else
  unpack_source libzstd zstd
  check_source libzstd zstd "the archive served"
fi
