#include "update/install/InstallLock.h"

#include "base/FilePath.h"
#include "update/install/ProcessHelper.h"

#include <cstdint>
#include <cwchar>

namespace {

// How often a start that finds the lock held looks at the record again.
constexpr DWORD kPollMs = 100;
// How long a new holder retries its record while the last holder's is still in place.
constexpr DWORD kRecordOpenMs = 1000;
// The longest record: ten digits and CR LF. More bytes than that are read, so a longer file
// cannot pass for a record.
constexpr DWORD kRecordReadBytes = 16;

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

std::wstring InFolder(const std::wstring& folder, const std::wstring& relative) {
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + relative;
    return folder + L'\\' + relative;
}

// The record stays open, shared for reading only, so no one else writes it while this run holds
// the lock; the system deletes it when the handle closes, also when the process dies.
UniqueFileHandle WriteRecord(const std::wstring& path, DWORD& error) {
    const std::string text = FormatLockRecord(GetCurrentProcessId());
    const DWORD start = GetTickCount();
    for (;;) {
        UniqueFileHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file) {
            DWORD written = 0;
            if (WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr) &&
                written == text.size()) {
                error = 0;
                return file;
            }
            error = GetLastError();
            return {};
        }
        error = GetLastError();
        // The system may abandon a dead holder's mutex before it closes that holder's record,
        // and a reader's handle keeps a deleted record in place (access denied) until it closes.
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            GetTickCount() - start >= kRecordOpenMs)
            return {};
        Sleep(20);
    }
}

} // namespace

std::wstring CInstallLock::NameFor(const std::wstring& installDir) {
    wchar_t name[64];
    // Global: an update of the same folder may run in another session.
    swprintf(name, 64, L"Global\\QOVA-Updater-%016llx",
             static_cast<unsigned long long>(Hash(NormalisedFolder(installDir))));
    return name;
}

std::wstring CInstallLock::RecordFor(const std::wstring& installDir) {
    return InFolder(installDir, kLockRecordPath);
}

std::string FormatLockRecord(DWORD processId) {
    return std::to_string(processId) + "\r\n";
}

std::optional<DWORD> ParseLockRecord(const std::string& text) {
    if (text.size() < 3 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return std::nullopt;
    const std::string digits = text.substr(0, text.size() - 2);
    if (digits.size() > 10 || digits[0] < '1' || digits[0] > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

std::optional<DWORD> ReadLockRecord(const std::wstring& installDir) {
    // Shared for deleting too: the holder's handle deletes the record when it closes.
    UniqueFileHandle file(CreateFileW(CInstallLock::RecordFor(installDir).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    char bytes[kRecordReadBytes];
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes, sizeof bytes, &read, nullptr))
        return std::nullopt;
    return ParseLockRecord(std::string(bytes, read));
}

bool IsUpdaterOfInstall(DWORD processId, const std::wstring& installDir) {
    // A record left by a run that ended can name this very process under a reused id.
    if (processId == 0 || processId == GetCurrentProcessId())
        return false;
    // One handle answers both questions, so the process judged is the one found running.
    UniqueKernelHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT)
        return false;
    const std::wstring image = ProcessImagePath(process.get());
    if (image.empty())
        return false;
    const std::wstring running = LongFullPathName(image);
    for (const wchar_t* program : {L"Bin\\Updater.exe", L"Bin\\New Updater.exe"})
        if (SameFileName(running, LongFullPathName(InFolder(installDir, program))))
            return true;
    return false;
}

CInstallLock::CInstallLock(const std::wstring& installDir, DWORD waitMs) {
    mutex_.reset(CreateMutexW(nullptr, FALSE, NameFor(installDir).c_str()));
    if (!mutex_)
        return;
    const DWORD start = GetTickCount();
    // Since when the holder has not been shown to be a run of this install.
    bool stranger = false;
    DWORD strangerSince = 0;
    for (DWORD slice = 0;; slice = kPollMs) {
        const DWORD waited = WaitForSingleObject(mutex_.get(), slice);
        // An abandoned mutex: its last holder ended without letting go; the run is over.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            state_ = Held;
            record_ = WriteRecord(RecordFor(installDir), recordError_);
            return;
        }
        if (waited != WAIT_TIMEOUT)
            return;
        const DWORD now = GetTickCount();
        const std::optional<DWORD> holder = ReadLockRecord(installDir);
        if (holder && IsUpdaterOfInstall(*holder, installDir)) {
            stranger = false;
            if (now - start >= waitMs) {
                state_ = Busy;
                return;
            }
        } else if (!stranger) {
            stranger = true;
            strangerSince = now;
        } else if (now - strangerSince >= kRecordGraceMs) {
            state_ = HeldByAnother;
            return;
        }
    }
}

CInstallLock::~CInstallLock() {
    if (state_ != Held)
        return;
    // The record goes first: a next holder could not write its own while this one is open.
    record_.reset();
    ReleaseMutex(mutex_.get());
}
