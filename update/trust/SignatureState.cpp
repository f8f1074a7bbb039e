#include "update/trust/SignatureState.h"

#include "base/FilePath.h"
#include "base/UniqueHandle.h"
#include "base/WholeFile.h"
#include "update/manifest/AsciiText.h"
#include "update/manifest/OwnFiles.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// Far more than the state can take: a larger file is not ours.
constexpr DWORD kMaxStateBytes = 4096;

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start)); // not ended: the parser refuses it
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

UniqueFileHandle OpenForReading(const std::wstring& path) {
    return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Whether a name could be another spelling of the expected (ASCII) one: a short name (it has a
// "~"), or the same length with every ASCII letter matching and any other character a letter
// that Windows might fold to the expected one.
bool MaySpell(const std::wstring& name, const std::wstring& expected) {
    if (name.find(L'~') != std::wstring::npos)
        return true;
    if (name.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] <= 0x7F && FoldAscii(name[i]) != FoldAscii(expected[i]))
            return false;
    return true;
}

// The records the guard keeps, all in one folder ("Bin\\").
constexpr const char* kGuardedRecords[] = {kSignatureStatePath, kUpdateBucketPath};

std::wstring Wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

// A record's folder ("Bin\\") or its name.
std::wstring RecordPart(const char* relativePath, bool folder) {
    const std::wstring path = Wide(relativePath);
    const std::size_t split = path.rfind(L'\\');
    return folder ? path.substr(0, split + 1) : path.substr(split + 1);
}

// A name as a folder or file is made under it: trailing dots and blanks dropped.
std::wstring MadeName(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

} // namespace

std::string FormatSignatureState(const SignatureState& state) {
    std::string text = state.signatureSeen ? "SignatureSeen=1\r\n" : "SignatureSeen=0\r\n";
    if (state.serial)
        text += "Serial=" + std::to_string(*state.serial) + "\r\n";
    return text;
}

std::optional<SignatureState> ParseSignatureState(const std::string& text) {
    const std::vector<std::string> lines = CrLfLines(text);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0 || lines.empty() ||
        lines.size() > 2)
        return std::nullopt;
    SignatureState state;
    if (lines[0] == "SignatureSeen=1")
        state.signatureSeen = true;
    else if (lines[0] != "SignatureSeen=0")
        return std::nullopt;
    if (lines.size() == 2) {
        if (lines[1].compare(0, 7, "Serial=") != 0)
            return std::nullopt;
        state.serial = ReadManifestSerial(lines[1].substr(7));
        if (!state.serial)
            return std::nullopt;
    }
    return state;
}

std::wstring SignatureStateFile(const std::wstring& installDir) {
    return installDir + Wide(kSignatureStatePath);
}

std::optional<SignatureState> LoadSignatureState(const std::wstring& path) {
    UniqueFileHandle file = OpenForReading(path);
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SignatureState{};
        return std::nullopt; // there, but not for us to read: assume the worst
    }
    std::string text(kMaxStateBytes + 1, '\0');
    DWORD got = 0, total = 0;
    while (total < text.size() &&
           ReadFile(file.get(), text.data() + total, static_cast<DWORD>(text.size() - total), &got,
                    nullptr) &&
           got > 0)
        total += got;
    if (total > kMaxStateBytes)
        return std::nullopt;
    text.resize(total);
    return ParseSignatureState(text);
}

bool SaveSignatureState(const std::wstring& path, const SignatureState& state) {
    return WriteWholeFile(path, FormatSignatureState(state));
}

CRecordGuard::CRecordGuard(const std::wstring& installDir)
    : recordsFolder_(IdentifyFile(installDir + RecordPart(kGuardedRecords[0], true))) {
    for (const char* record : kGuardedRecords)
        records_.push_back(
            {record, RecordPart(record, false), IdentifyFile(installDir + Wide(record))});
}

const std::optional<FileId>& CRecordGuard::Folder(const std::wstring& prefix) {
    auto found = folders_.find(prefix);
    if (found == folders_.end())
        found = folders_.emplace(prefix, IdentifyFile(prefix)).first;
    return found->second;
}

const char* CRecordGuard::Reaches(const std::wstring& baseDir, const std::wstring& relativePath) {
    if (baseDir.empty() || !recordsFolder_)
        return nullptr; // without the records' folder to find, the reader's name test is all
    const std::wstring path = baseDir + relativePath;
    // The deepest folder of the path that exists, opened as the path spells it up to a
    // separator: with the separator kept, a trailing dot is taken as Windows takes it inside a
    // path, and a file does not open as a folder.
    for (std::size_t end = path.size(); end-- > baseDir.size() - 1;) {
        if (!IsSeparator(path[end]))
            continue;
        const std::optional<FileId>& folder = Folder(path.substr(0, end + 1));
        if (!folder)
            continue;
        for (const Record& record : records_)
            if (record.id && *folder == *record.id)
                return record.relativePath; // under the record, which some update made a folder
        if (!(*folder == *recordsFolder_))
            return nullptr;
        std::size_t next = end + 1;
        while (next < path.size() && !IsSeparator(path[next]))
            ++next;
        const std::wstring name = MadeName(path.substr(end + 1, next - end - 1));
        for (const Record& record : records_)
            if (SameFileName(name, record.name))
                return record.relativePath;
        // Another spelling of a record that exists: the file it opens tells, opened once.
        std::optional<FileId> file;
        bool opened = false;
        for (const Record& record : records_) {
            if (!record.id || !MaySpell(name, record.name))
                continue;
            if (!opened) {
                file = IdentifyFile(path.substr(0, next));
                opened = true;
            }
            if (file && *file == *record.id)
                return record.relativePath;
        }
        return nullptr;
    }
    return nullptr;
}

const char* CRecordGuard::RecordAt(const std::wstring& path) const {
    std::optional<FileId> file;
    for (const Record& record : records_) {
        if (!record.id)
            continue;
        if (!file)
            file = IdentifyFile(path);
        if (!file)
            return nullptr;
        if (*file == *record.id)
            return record.relativePath;
    }
    return nullptr;
}
