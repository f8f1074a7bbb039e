#!/usr/bin/env bash
# Makes the certificates an attacker or a careless publisher would sign with, each with the
# test publisher's name unless its row is about the name, beside the good chains they must be
# told apart from. For each NAME: NAME.key, NAME.crt (the signer), NAME.extra.crt (the other
# certificates the signature carries, maybe none) and NAME.chain.crt (both, for osslsigncode).
#   make-hostile-certs.sh PKI_DIR OUT_DIR
# The trusted test root of PKI_DIR issues every chain that is not about an unknown CA.
set -euo pipefail
pki=$(cd "$1" && pwd) out=$2
mkdir -p "$out"
cd "$out"
[ -f .complete ] && exit 0

subject=$(openssl x509 -in "$pki/publisher.crt" -noout -subject -nameopt compat | sed 's/^subject=//')
# The same name in other letters, and with one more attribute.
lower=$(printf '%s' "$subject" | sed 's|/O=\([^/]*\)|/O=\L\1|')
longer="$subject/OU=Releases"

cat > ext.cnf <<'CNF'
[ca_cert]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[ca_pathlen0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[ca_not_ca]
basicConstraints=critical,CA:FALSE
keyUsage=critical,keyCertSign,cRLSign
[ca_no_certsign]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature,cRLSign
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
[serverauth]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
[no_eku]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
CNF
cat > ca.cnf <<'CNF'
[ca]
default_ca=tca
[tca]
database=index.txt
new_certs_dir=issued
serial=serial
default_md=sha256
policy=any
unique_subject=no
email_in_dn=no
[any]
organizationName=optional
organizationalUnitName=optional
commonName=optional
[req]
distinguished_name=dn
[dn]
CNF
cat ca.cnf ext.cnf > req.cnf
mkdir -p issued
: > index.txt
openssl rand -hex 8 > serial

quiet() { "$@" >/dev/null 2>&1 || { echo "make-hostile-certs: $* failed" >&2; "$@"; exit 1; }; }

# issue NAME SUBJECT ISSUER EXTENSIONS [DIGEST [START END]]: ISSUER names NAME.crt/NAME.key
# here, or "root" for the trusted test root. Dates are YYYYMMDDHHMMSSZ.
issue() {
    local name=$1 subj=$2 issuer=$3 ext=$4 md=${5:-sha256} start=${6:-20200101000000Z}
    local end=${7:-20491231000000Z} cert key
    if [ "$issuer" = root ]; then cert=$pki/root.crt key=$pki/root.key; else
        cert=$issuer.crt key=$issuer.key; fi
    quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "$subj" -config ca.cnf
    quiet openssl ca -batch -config ca.cnf -preserveDN -notext -md "$md" -cert "$cert" \
        -keyfile "$key" -in "$name.csr" -out "$name.crt" -startdate "$start" -enddate "$end" \
        -extfile ext.cnf -extensions "$ext"
    rm -f "$name.csr"
}
# selfsign NAME SUBJECT EXTENSIONS
selfsign() {
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 3650 \
        -subj "$2" -config req.cnf -extensions "$3"
}
# carry NAME CERT...: the certificates NAME's signature carries besides its own.
carry() {
    local name=$1; shift
    cat /dev/null "$@" > "$name.extra.crt"
    cat "$name.crt" "$name.extra.crt" > "$name.chain.crt"
}

# Good: the root issues the publisher directly, or through an intermediate.
issue good-intermediate "/O=Updater Test/CN=Updater Test Code Signing CA" root ca_cert
issue good-via-intermediate "$subject" good-intermediate codesign
carry good-via-intermediate good-intermediate.crt

# A CA nobody trusts, left out of the signature or carried in it.
selfsign unknown-ca "/O=Updater Test Publisher/CN=Unknown CA" ca_cert
issue unknown-ca-absent "$subject" unknown-ca codesign
carry unknown-ca-absent
issue unknown-ca-carried "$subject" unknown-ca codesign
carry unknown-ca-carried unknown-ca.crt
selfsign self-signed "$subject" codesign
carry self-signed

issue expired-leaf "$subject" root codesign sha256 20200101000000Z 20210101000000Z
carry expired-leaf
issue future-leaf "$subject" root codesign sha256 20900101000000Z 20910101000000Z
carry future-leaf
issue expired-ca "/O=Updater Test/CN=Expired CA" root ca_cert sha256 20200101000000Z 20210101000000Z
issue expired-intermediate "$subject" expired-ca codesign
carry expired-intermediate expired-ca.crt

issue server-auth-leaf "$subject" root serverauth
carry server-auth-leaf
issue no-eku-leaf "$subject" root no_eku
carry no-eku-leaf

issue not-a-ca "/O=Updater Test/CN=Not A CA" root ca_not_ca
issue not-ca-intermediate "$subject" not-a-ca codesign
carry not-ca-intermediate not-a-ca.crt
issue no-certsign-ca "/O=Updater Test/CN=No Certificate Signing" root ca_no_certsign
issue no-certsign-intermediate "$subject" no-certsign-ca codesign
carry no-certsign-intermediate no-certsign-ca.crt

# The first CA may have no CA below it; the second is one.
issue pathlen-top "/O=Updater Test/CN=Path Length Zero" root ca_pathlen0
issue pathlen-below "/O=Updater Test/CN=Below Path Length Zero" pathlen-top ca_cert
issue path-length-broken "$subject" pathlen-below codesign
carry path-length-broken pathlen-below.crt pathlen-top.crt

issue md5-leaf "$subject" root codesign md5
carry md5-leaf
issue sha1-leaf "$subject" root codesign sha1
carry sha1-leaf
issue sha1-ca "/O=Updater Test/CN=SHA-1 CA" root ca_cert sha1
issue sha1-intermediate "$subject" sha1-ca codesign
carry sha1-intermediate sha1-ca.crt

issue subject-letter-case "$lower" root codesign
carry subject-letter-case
issue subject-one-more-attribute "$longer" root codesign
carry subject-one-more-attribute

touch .complete
