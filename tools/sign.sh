#!/usr/bin/env bash
# Signs a Windows executable in place with a certificate of the test PKI.
#   sign.sh PKI_DIR publisher|other FILE
set -euo pipefail
pki=$1 who=$2 file=$3
tmp="$file.signing"
osslsigncode sign -certs "$pki/$who.chain.crt" -key "$pki/$who.key" -h sha256 \
    -n "QOVA" -in "$file" -out "$tmp" >/dev/null
mv -f "$tmp" "$file"
