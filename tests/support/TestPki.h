#pragma once
// The test PKI made in the build folder (tools/make-test-pki.sh): a root CA trusted in the test
// prefix, a "publisher" certificate (the one the test executables are signed with), an "other
// publisher" certificate, a self-signed "impostor" with the publisher's subject and the TLS
// certificate of localhost (issued by the root, not for code). Files are signed with
// osslsigncode, manifests with openssl cms, both run from Wine.

#include "tests/support/HostCommand.h"
#include "tests/support/HostileCertificates.h"
#include "update/trust/CodeSigningChain.h"

#include <string>
#include <vector>

// Forged: the publisher's exact subject from a CA nobody trusts, the CA left out of the signature.
enum class Signer { Publisher, Other, Impostor, TlsServer, Forged };

// A file of the PKI folder, as a Windows path ("root.cer", "localhost.crt", ...).
std::wstring PkiFile(const std::wstring& name);

// Signs the file in place; returns whether osslsigncode succeeded.
bool SignFile(const std::wstring& path, Signer signer);

// The test sleeper program's bytes unsigned and signed by the publisher and by the other
// publisher, made once for the test program: signing runs on the Linux side and takes a while.
// A copy that could not be signed is empty.
struct SignedSleepers {
    std::string unsignedExe, publisherExe, otherExe;
};
const SignedSleepers& SleeperCode();

// The certificates of tests/support/make-hostile-certs.sh (HostileCertificates.h).
// The Linux folder of those certificates.
std::string HostileCertsDir();

// Signs the file in place with WHO of a folder laid out like the PKI's (WHO.key, WHO.chain.crt);
// `nest` adds the signature beside the file's own instead of replacing it.
bool SignFileWith(const std::wstring& path, const std::string& dir, const std::string& who,
                  bool nest = false);
// A detached signature as SignDetached makes it, by WHO of such a folder, carrying the
// certificates of WHO.extra.crt when there are any.
std::string SignDetachedWith(const std::string& bytes, const std::string& dir,
                             const std::string& who, const std::string& options = "-noattr");

// Returns the WinVerifyTrust result for the file's embedded signature (0 = trusted).
long VerifyEmbeddedSignature(const std::wstring& path);

// The DER of a detached CMS SignedData over the bytes, as the release tool makes it ("openssl
// cms -sign -binary -noattr", SHA-256); `options` replaces "-noattr" (for example "" keeps the
// signed attributes, "-noattr -md sha1" uses another digest). Empty when openssl failed.
std::string SignDetached(const std::string& bytes, Signer signer,
                         const std::string& options = "-noattr");

// The manifest followed by its signature comment.
std::string SignedManifest(const std::string& manifest, Signer signer = Signer::Publisher,
                           const std::string& options = "-noattr");
