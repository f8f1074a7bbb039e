/*
 * Wraps OpenSSL calls behind the owner types of the header: it frees stacks, opens memory and
 * files for reading, and turns names and errors into plain strings. Subject and issuer names pass
 * through one DER encoder, whose bytes serve both comparison and display. The shared state is
 * OpenSSL's error queue, which LastError and ReadCertificates leave empty.
 */
#include "tools/make-manifest/OpenSsl.h"

#include "update/trust/NameDifference.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace openssl {

namespace {

// i2d_X509_NAME allocates the buffer because `der` starts as null, so the bytes are copied out and
// the buffer is freed here. A null name or a failed encoding gives an empty string.
std::string NameDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = name ? i2d_X509_NAME(name, &der) : -1;
    if (length <= 0)
        return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

} // namespace

void FreeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}

void FreeStack(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);
}

std::string LastError() {
    // This takes the oldest entry of the queue; the rest are dropped, so that a later failure is
    // not reported with a stale cause.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The BIO reads the string's own buffer without copying it, so `bytes` must outlive the BIO and
// stay unchanged.
Bio MemoryOf(const std::string& bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Certificates ReadCertificates(const std::string& path) {
    Bio file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        return nullptr;
    }
    Certificates certificates(sk_X509_new_null());
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr))
        sk_X509_push(certificates.get(), certificate);
    ERR_clear_error(); // the end of the file reads as an error
    if (sk_X509_num(certificates.get()) == 0)
        return nullptr;
    return certificates;
}

// In the updater's words, so that both builds of the tool show a name alike.
std::string SubjectOf(const X509* certificate) {
    return NameText(SubjectDer(certificate));
}

std::string SubjectDer(const X509* certificate) {
    return NameDer(X509_get_subject_name(certificate));
}

std::string IssuerDer(const X509* certificate) {
    return NameDer(X509_get_issuer_name(certificate));
}

} // namespace openssl
