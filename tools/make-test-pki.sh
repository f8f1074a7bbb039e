#!/usr/bin/env bash
# Makes a throw-away PKI for tests and the demo: a root CA, two code-signing certificates
# ("publisher" and "other publisher"), a TLS certificate for localhost signed by the root, a
# self-signed one that nothing trusts, and a self-signed "impostor" code-signing certificate
# with the publisher's exact subject.
#   make-test-pki.sh OUT_DIR [SUBJECT_PREFIX]
# Keys stay in OUT_DIR (a build folder); nothing here is ever committed.
set -euo pipefail
out=$1
prefix=${2:-Updater Test}
mkdir -p "$out"
cd "$out"
impostor() { # added later than the rest: made also in a PKI that is complete otherwise
    openssl req -x509 -newkey rsa:2048 -nodes -keyout impostor.key -out impostor.crt -days 3650 \
        -subj "/O=$prefix Publisher/CN=$prefix Publisher" -addext extendedKeyUsage=codeSigning \
        >/dev/null 2>&1 || { echo "make-test-pki: the impostor failed" >&2; exit 1; }
    cp impostor.crt impostor.chain.crt
}
if [ -f .complete ]; then
    [ -f impostor.crt ] || { impostor; touch .complete; }
    exit 0
fi

days=3650
cat > ext.cnf <<CNF
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid
[tls]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
authorityKeyIdentifier=keyid
CNF

quiet() { "$@" >/dev/null 2>&1 || { echo "make-test-pki: $* failed" >&2; "$@"; exit 1; }; }

printf '[req]\ndistinguished_name=dn\n[dn]\n' | cat - ext.cnf > req.cnf
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days $days \
    -subj "/O=$prefix/CN=$prefix Root CA" -extensions ca -config req.cnf

issue() { # name subject extension
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
    quiet openssl x509 -req -in "$1.csr" -CA root.crt -CAkey root.key -CAcreateserial \
        -out "$1.crt" -days $days -extfile ext.cnf -extensions "$3"
    cat "$1.crt" root.crt > "$1.chain.crt"
    rm -f "$1.csr"
}
issue publisher "/O=$prefix Publisher/CN=$prefix Publisher" codesign
issue other "/O=Other Publisher/CN=Other Publisher" codesign
issue localhost "/CN=localhost" tls

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.crt \
    -days $days -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost"
impostor
openssl x509 -in root.crt -outform DER -out root.cer
touch .complete
