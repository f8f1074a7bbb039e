#include "update/install/InstallLock.h"

#include "base/FilePath.h"

#include <cstdint>
#include <cwchar>

namespace {

// "C:\App\Bin\..\" and "c:\PROGRA~1\app" name one folder: full path, long form, no trailing
// backslash, capitals.
std::wstring NormalisedFolder(const std::wstring& folder) {
    std::wstring path = LongFullPathName(folder);
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    if (!path.empty())
        CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// FNV-1a over the UTF-16 units: a path can be longer than a mutex name may be.
std::uint64_t Hash(const std::wstring& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

std::wstring CInstallLock::NameFor(const std::wstring& installDir) {
    wchar_t name[64];
    // Global: an update of the same folder may run in another session.
    swprintf(name, 64, L"Global\\QOVA-Updater-%016llx",
             static_cast<unsigned long long>(Hash(NormalisedFolder(installDir))));
    return name;
}

CInstallLock::CInstallLock(const std::wstring& installDir, DWORD waitMs) {
    mutex_.reset(CreateMutexW(nullptr, FALSE, NameFor(installDir).c_str()));
    if (!mutex_)
        return;
    const DWORD waited = WaitForSingleObject(mutex_.get(), waitMs);
    // An abandoned mutex: its last holder ended without letting go; the run is over.
    state_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? Held : Busy;
}

CInstallLock::~CInstallLock() {
    if (state_ == Held)
        ReleaseMutex(mutex_.get());
}
