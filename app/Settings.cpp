#include "app/Settings.h"

#include "update/manifest/AsciiText.h"
#include "update/manifest/ChannelName.h"
#include "update/net/UrlReference.h"

#include "base/Log.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

bool IsServerUrl(const std::wstring& value) {
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
        const size_t length = wcslen(scheme);
        // A host must follow the scheme; a path or query of its own would change the
        // manifest's fixed path.
        if (value.size() > length && StartsWithIgnoringAsciiCase<wchar_t>(value, scheme))
            return value.find_first_of(L"/?#\\ \t", length) == std::wstring::npos;
    }
    return false;
}

std::wstring ReadValue(const std::wstring& file, const wchar_t* key, const wchar_t* fallback) {
    // 260 characters, as the language file value has always been read.
    wchar_t buffer[260];
    // A longer value is cut to 259 characters and still terminated. A missing file, section or key
    // gives the fallback, so the callers see no failure.
    GetPrivateProfileStringW(L"CONFIG", key, fallback, buffer, 260, file.c_str());
    return buffer;
}

bool IsHostCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'.' || c == L'_';
}

// "[2001:db8::1]": an IPv6 address in brackets, as URLs write it.
bool IsBracketedAddress(const std::wstring& host) {
    if (host.size() < 3 || host.front() != L'[' || host.back() != L']')
        return false;
    for (size_t i = 1; i + 1 < host.size(); ++i)
        if (!iswxdigit(host[i]) && host[i] != L':' && host[i] != L'.')
            return false;
    return true;
}

} // namespace

bool ParseProxySetting(const std::wstring& value, HttpProxy& proxy) {
    // Reset first, so that a refused value leaves the direct connection and nothing from an
    // earlier parse.
    proxy = HttpProxy{};
    // ASCII letter case only: a locale's own folding (Turkish dotted I) must not change a word.
    if (value.empty() || EqualsIgnoringAsciiCase(value, L"direct"))
        return true;
    if (EqualsIgnoringAsciiCase(value, L"system")) {
        proxy.kind = HttpProxy::System;
        return true;
    }
    const wchar_t scheme[] = L"http://";
    const size_t schemeLength = wcslen(scheme);
    if (value.size() <= schemeLength || !StartsWithIgnoringAsciiCase<wchar_t>(value, scheme))
        return false;
    std::wstring rest = value.substr(schemeLength);
    if (rest.back() == L'/')
        rest.pop_back();
    // The port follows the last colon, unless that colon is inside an IPv6 address.
    const size_t colon = rest.find_last_of(L":]");
    // "[::1]" has its bracket last, so it stays whole with port 80; "[::1]:8080" has a colon last
    // and splits into "[::1]" and 8080.
    std::wstring host = rest;
    unsigned long port = 80;
    if (colon != std::wstring::npos && rest[colon] == L':') {
        host = rest.substr(0, colon);
        const std::wstring digits = rest.substr(colon + 1);
        // The digit test keeps out signs and blanks, which wcstoul would accept. Five digits
        // cannot overflow; 99999 passes here and fails the range test below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        port = wcstoul(digits.c_str(), nullptr, 10);
        if (port == 0 || port > 65535)
            return false;
    }
    const bool named = !host.empty() && (IsBracketedAddress(host) ||
                                         std::all_of(host.begin(), host.end(), IsHostCharacter));
    if (!named)
        return false;
    proxy.kind = HttpProxy::Named;
    proxy.server = host + L":" + std::to_wstring(port);
    return true;
}

bool ParseMinSpeedSetting(const std::wstring& value, DWORD& bytesPerSecond) {
    bytesPerSecond = kDefaultMinSpeed;
    const size_t first = value.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return true;
    // For " 500 " the first digit is at 1 and the last at 3, so 3 + 1 - 1 = 3 characters are
    // taken.
    const std::wstring digits = value.substr(first, value.find_last_not_of(L" \t") + 1 - first);
    // Ten digits give at most 9999999999, which fits 64 bits, so the sum cannot wrap before it is
    // compared: 4294967295 is accepted, 4294967296 refused.
    if (digits.size() > 10 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    unsigned long long number = 0;
    for (wchar_t c : digits)
        number = number * 10 + static_cast<unsigned>(c - L'0');
    if (number > 0xFFFFFFFFULL)
        return false;
    bytesPerSecond = static_cast<DWORD>(number);
    return true;
}

bool ParseChannelSetting(const std::wstring& value, std::wstring& channel, std::wstring& problem) {
    channel.clear();
    problem.clear();
    if (value.empty())
        return true;
    // The rule is ASCII: any other character is one it refuses, whatever it would narrow to.
    std::string name;
    for (wchar_t c : value)
        name += c < 0x80 ? static_cast<char>(c) : '?';
    if (const char* why = ChannelNameProblem(name)) {
        problem = std::wstring(why, why + strlen(why));
        return false;
    }
    channel = value;
    return true;
}

std::wstring ManifestUrlFor(const std::wstring& server, const std::wstring& defaultServer,
                            const std::wstring& channel) {
    const std::string path = ChannelManifestPath(std::string(channel.begin(), channel.end()));
    return (IsServerUrl(server) ? server : defaultServer) + std::wstring(path.begin(), path.end());
}

Settings ReadSettings(const std::wstring& moduleDir, const std::wstring& defaultServer) {
    const std::wstring file = moduleDir + L"Config.ini";
    Settings settings;
    settings.languageFile = moduleDir + ReadValue(file, L"LanguageFile", L"Language\\en_us.txt");
    const std::wstring server = ReadValue(file, L"UpdateServer", L"");
    const std::wstring channel = ReadValue(file, L"Channel", L"");
    std::wstring channelProblem;
    if (!ParseChannelSetting(channel, settings.channel, channelProblem))
        WriteLog(LOG_ERROR, L"Channel [" + channel + L"] " + channelProblem +
                                L": a channel is 1 to 32 of a-z, 0-9 and '-', beginning with a "
                                L"letter, and neither objects nor releases; the default manifest "
                                L"/QOVA/Info.xml is used");
    settings.manifestUrl = ManifestUrlFor(server, defaultServer, settings.channel);
    if (!server.empty() && !IsServerUrl(server))
        WriteLog(LOG_ERROR, L"UpdateServer [" + WithoutUserInfo(server) +
                                L"] is not of the form http://host[:port] or https://host[:port] "
                                L"(no path: the manifest is always at /QOVA/Info.xml), the "
                                L"default is used: " +
                                defaultServer);
    const std::wstring proxy = ReadValue(file, L"Proxy", L"");
    if (!ParseProxySetting(proxy, settings.proxy))
        WriteLogFormat(LOG_INFO, L"Proxy not understood, connecting directly : %s",
                       WithoutUserInfo(proxy).c_str());
    const std::wstring minSpeed = ReadValue(file, L"MinSpeed", L"");
    if (!ParseMinSpeedSetting(minSpeed, settings.minSpeed))
        WriteLogFormat(LOG_INFO, L"MinSpeed not understood, %lu bytes/s is used : %s",
                       static_cast<unsigned long>(kDefaultMinSpeed), minSpeed.c_str());
    return settings;
}

bool HasUpdaterAsFileSwitch(const std::wstring& arguments) {
    return arguments.find(L"updater_as_file") != std::wstring::npos;
}
