#!/usr/bin/env bash
# Signs a Windows executable in place with a certificate of the test PKI (or of another folder
# laid out like it: WHO.key, and WHO.chain.crt with the certificates the signature carries).
#   sign.sh PKI_DIR WHO FILE [nest]
# "nest" adds the signature beside the file's existing one instead of replacing it.
set -euo pipefail
pki=$1 who=$2 file=$3 nest=()
[ "${4:-}" = nest ] && nest=(-nest)
tmp="$file.signing"
osslsigncode sign "${nest[@]}" -certs "$pki/$who.chain.crt" -key "$pki/$who.key" -h sha256 \
    -n "QOVA" -in "$file" -out "$tmp" >/dev/null
mv -f "$tmp" "$file"
