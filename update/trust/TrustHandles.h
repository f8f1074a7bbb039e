/*
 * Gives each kind of CryptoAPI object a traits type with its handle type, its empty value and its
 * release call, from which UniqueHandle makes an owner. The kinds are kept apart because each must
 * be released by its own function.
 */
#pragma once
// The owners of CryptoAPI objects: certificate stores, certificates, chains and messages.

#include "base/UniqueHandle.h"

#include <windows.h>
#include <wincrypt.h>

struct CertStoreTraits {
    using pointer = HCERTSTORE;
    static pointer Invalid() { return nullptr; }
    // With flags 0 a certificate context still held keeps the store's memory until it is freed
    // too.
    static void Close(pointer h) { CertCloseStore(h, 0); }
};
using UniqueCertStore = UniqueHandle<CertStoreTraits>;

struct CertificateTraits {
    using pointer = PCCERT_CONTEXT;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CertFreeCertificateContext(h); }
};
using UniqueCertificate = UniqueHandle<CertificateTraits>;

struct CertChainTraits {
    using pointer = PCCERT_CHAIN_CONTEXT;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CertFreeCertificateChain(h); }
};
using UniqueCertChain = UniqueHandle<CertChainTraits>;

struct CryptMessageTraits {
    using pointer = HCRYPTMSG;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CryptMsgClose(h); }
};
using UniqueCryptMessage = UniqueHandle<CryptMessageTraits>;
