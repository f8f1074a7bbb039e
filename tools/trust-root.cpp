// Adds a root certificate to (or removes it from) the machine's Root store of the Wine prefix
// it runs in, so that signatures and TLS certificates of a test or demo PKI verify there.
//   trust-root.exe add|remove ROOT.cer

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadAll(const wchar_t* path) {
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: trust-root.exe add|remove ROOT.cer\n");
        return 2;
    }
    const std::wstring action = argv[1];
    const std::vector<BYTE> der = ReadAll(argv[2]);
    if (der.empty()) {
        fwprintf(stderr, L"trust-root: cannot read %ls\n", argv[2]);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        fwprintf(stderr, L"trust-root: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    bool ok = false;
    if (action == L"add") {
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (action == L"remove") {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                             static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found =
            wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                wanted, nullptr)
                   : nullptr;
        ok = !found || CertDeleteCertificateFromStore(found); // deleting frees the context
        if (wanted)
            CertFreeCertificateContext(wanted);
        // Wine keeps the deletion in memory until the store is committed.
        CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    if (!ok)
        fwprintf(stderr, L"trust-root: %ls failed (%lu)\n", action.c_str(), GetLastError());
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
}
