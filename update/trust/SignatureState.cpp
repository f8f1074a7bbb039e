#include "update/trust/SignatureState.h"

#include "base/UniqueHandle.h"
#include "update/manifest/ManifestSignature.h"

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

// Whether a segment could be another spelling of the expected one: a short name (it has a
// "~"), or the same length with every ASCII letter matching and any other character a letter
// that Windows might fold to the expected one.
bool MaySpell(const std::wstring& segment, const char* expected) {
    if (segment.find(L'~') != std::wstring::npos)
        return true;
    if (segment.size() != std::strlen(expected))
        return false;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const wchar_t c = segment[i];
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        const char e = expected[i] >= 'A' && expected[i] <= 'Z'
                           ? static_cast<char>(expected[i] - 'A' + 'a')
                           : expected[i];
        if (c <= 0x7F && lower != static_cast<wchar_t>(e))
            return false;
    }
    return true;
}

// Whether a path has the two segments of the state's path in spellings it might open: only
// then is the file opened to compare. Segments are taken as Windows opens them: empty and "."
// ones dropped, trailing dots and blanks removed.
bool MaySpellStatePath(const std::wstring& relativePath) {
    std::vector<std::wstring> segments;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        std::size_t end = relativePath.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = relativePath.size();
        std::wstring segment = relativePath.substr(start, end - start);
        while (!segment.empty() && (segment.back() == L'.' || segment.back() == L' '))
            segment.pop_back();
        if (!segment.empty())
            segments.push_back(std::move(segment));
        start = end + 1;
    }
    const std::string state = kSignatureStatePath;
    const std::size_t split = state.find('\\');
    return segments.size() == 2 && MaySpell(segments[0], state.substr(0, split).c_str()) &&
           MaySpell(segments[1], state.substr(split + 1).c_str());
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
    return installDir +
           std::wstring(kSignatureStatePath, kSignatureStatePath + sizeof kSignatureStatePath - 1);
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
    // A name of this process's own, so that two updaters never write one temporary file.
    const std::wstring part = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
    const std::string text = FormatSignatureState(state);
    {
        UniqueFileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) ||
            written != text.size() || !FlushFileBuffers(file.get())) {
            file.reset();
            DeleteFileW(part.c_str());
            return false;
        }
    }
    if (!MoveFileExW(part.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(part.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

bool IsSignatureStateAlias(const std::wstring& relativePath, const std::wstring& installDir) {
    if (!MaySpellStatePath(relativePath))
        return false;
    UniqueFileHandle first = OpenForReading(installDir + relativePath);
    if (!first)
        return false;
    UniqueFileHandle second = OpenForReading(SignatureStateFile(installDir));
    if (!second)
        return false;
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(first.get(), &x) &&
           GetFileInformationByHandle(second.get(), &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
