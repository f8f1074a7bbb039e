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
[any_eku]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=anyExtendedKeyUsage
[ca_any_eku]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
extendedKeyUsage=anyExtendedKeyUsage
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
# Requests whose names are PrintableString where they can be, as other CAs issue them; the
# publisher's are UTF8String, openssl's default.
sed 's/^\[req\]$/[req]\nstring_mask=default/' ca.cnf > printable.cnf
mkdir -p issued
: > index.txt
openssl rand -hex 8 > serial

quiet() { "$@" >/dev/null 2>&1 || { echo "make-hostile-certs: $* failed" >&2; "$@"; exit 1; }; }

# issue NAME SUBJECT ISSUER EXTENSIONS [DIGEST [START END]]: ISSUER names NAME.crt/NAME.key
# here, or "root" for the trusted test root. Dates are YYYYMMDDHHMMSSZ. The request is made
# with the configuration $request_config, ca.cnf unless set.
issue() {
    local name=$1 subj=$2 issuer=$3 ext=$4 md=${5:-sha256} start=${6:-20200101000000Z}
    local end=${7:-20491231000000Z} cert key
    if [ "$issuer" = root ]; then cert=$pki/root.crt key=$pki/root.key; else
        cert=$issuer.crt key=$issuer.key; fi
    quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "$subj" -config "${request_config:-ca.cnf}"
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
# resign NAME ISSUER FROM TO_HEX: the bytes FROM in the signed part of NAME.crt become the
# bytes TO_HEX, as many, and ISSUER (as issue names it) signs it again: a certificate whose
# name openssl will not write, such as one holding a NUL.
resign() {
    local key=$2.key
    [ "$2" = root ] && key=$pki/root.key
    python3 - "$1.crt" "$key" "$3" "$4" <<'PY'
import subprocess, sys
cert, key, old, new = sys.argv[1], sys.argv[2], sys.argv[3].encode(), bytes.fromhex(sys.argv[4])
der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], check=True,
                     capture_output=True).stdout
def header(at):  # the length of the DER header at `at`, and of the content after it
    first = der[at + 1]
    if first < 0x80:
        return 2, first
    count = first & 0x7F
    return 2 + count, int.from_bytes(der[at + 2:at + 2 + count], "big")
outer, _ = header(0)
inner, length = header(outer)
signed = der[outer:outer + inner + length]
assert signed.count(old) == 1 and len(old) == len(new), "the bytes to replace"
signed = signed.replace(old, new)
signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=signed,
                           check=True, capture_output=True).stdout
rest = der[outer + inner + length:]
# A key of 2048 bits: the signature value is the last 256 bytes, before and after.
assert len(signature) == 256
subprocess.run(["openssl", "x509", "-inform", "DER", "-out", cert], check=True,
               input=der[:outer] + signed + rest[:-256] + signature)
PY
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
# Any usage is no code signing for a leaf; a CA that names any usage limits none below it.
issue any-eku-leaf "$subject" root any_eku
carry any-eku-leaf
issue any-eku-ca "/O=Updater Test/CN=Any Usage CA" root ca_any_eku
issue good-via-any-eku-ca "$subject" any-eku-ca codesign
carry good-via-any-eku-ca any-eku-ca.crt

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
# Our text in PrintableString, where ours is UTF8String, as another CA may issue it.
request_config=printable.cnf issue subject-printable-string "$subject" root codesign
carry subject-printable-string
# Our common name with a NUL and more after it: a reader of C strings sees ours.
issue subject-nul "$subject~more" root codesign
resign subject-nul root "Publisher~more" "$(printf 'Publisher\0more' | od -An -tx1 | tr -d ' \n')"
carry subject-nul

touch .complete
