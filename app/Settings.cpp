#include "app/Settings.h"

#include "base/Log.h"

#include <windows.h>
#include <shlwapi.h>

#include <string>

namespace {

bool IsServerUrl(const std::wstring& value) {
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
        const size_t length = wcslen(scheme);
        // A host must follow the scheme; a path or query of its own would change the
        // manifest's fixed path.
        if (value.size() > length && StrCmpNIW(value.c_str(), scheme, static_cast<int>(length)) == 0)
            return value.find_first_of(L"/?#\\ \t", length) == std::wstring::npos;
    }
    return false;
}

// Whatever stands between the scheme and an "@" of the host part is a user name and password:
// never written to the log.
std::wstring WithoutUserInfo(const std::wstring& value) {
    const size_t scheme = value.find(L"://");
    const size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
    const size_t at = value.substr(0, value.find_first_of(L"/?#\\", start)).rfind(L'@');
    if (at == std::wstring::npos || at < start)
        return value;
    return value.substr(0, start) + L"***" + value.substr(at);
}

std::wstring ReadValue(const std::wstring& file, const wchar_t* key, const wchar_t* fallback) {
    // 260 characters, as the language file value has always been read.
    wchar_t buffer[260];
    GetPrivateProfileStringW(L"CONFIG", key, fallback, buffer, 260, file.c_str());
    return buffer;
}

} // namespace

std::wstring ManifestUrlFor(const std::wstring& server, const std::wstring& defaultServer) {
    return (IsServerUrl(server) ? server : defaultServer) + L"/QOVA/Info.xml";
}

Settings ReadSettings(const std::wstring& moduleDir, const std::wstring& defaultServer) {
    const std::wstring file = moduleDir + L"Config.ini";
    Settings settings;
    settings.languageFile = moduleDir + ReadValue(file, L"LanguageFile", L"Language\\en_us.txt");
    const std::wstring server = ReadValue(file, L"UpdateServer", L"");
    settings.manifestUrl = ManifestUrlFor(server, defaultServer);
    if (!server.empty() && !IsServerUrl(server))
        WriteLog(LOG_INFO, L"UpdateServer [" + WithoutUserInfo(server) +
                               L"] is not an http:// or https:// server, the default is used: " +
                               defaultServer);
    return settings;
}

bool HasUpdaterAsFileSwitch(const std::wstring& arguments) {
    return arguments.find(L"updater_as_file") != std::wstring::npos;
}
