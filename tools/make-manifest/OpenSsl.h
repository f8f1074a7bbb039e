#pragma once
// What the native release tool's OpenSSL code shares: owners of OpenSSL's objects, certificate
// files, names and errors as text. Native build only.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace openssl {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* value) const { Free(value); }
};
void FreeCertificates(STACK_OF(X509) * certificates);
// A stack whose certificates belong to someone else.
void FreeStack(STACK_OF(X509) * certificates);

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertificates>>;
using BorrowedCertificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStack>>;

// The last OpenSSL error as text, and the error queue emptied.
std::string LastError();

Bio MemoryOf(const std::string& bytes);

// Every certificate of a PEM file, in order; nothing when it cannot be read or holds none.
Certificates ReadCertificates(const std::string& path);

// The subject as a reader sees it ("/O=Updater Test Publisher/CN=...", NameText).
std::string SubjectOf(const X509* certificate);
// The DER of the subject name: the updater compares these bytes.
std::string SubjectDer(const X509* certificate);
std::string IssuerDer(const X509* certificate);

} // namespace openssl

namespace release_tool {

struct TrustAnchors {
    openssl::Certificates roots;
};

} // namespace release_tool
