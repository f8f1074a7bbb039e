#pragma once
// Config.ini beside the executable, section "CONFIG": the language file ("LanguageFile",
// relative to the program's folder) and the update server ("UpdateServer", scheme and host
// with an optional port). Read once at start-up.

#include <string>

struct Settings {
    std::wstring languageFile;  // full path: program folder + the LanguageFile value
    std::wstring manifestUrl;   // update server + "/QOVA/Info.xml"
};

// defaultServer is the build's built-in server, used when the value is missing or is not an
// http:// or https:// URL with a host; a value refused so gets an INFO record (user name and
// password masked).
Settings ReadSettings(const std::wstring& moduleDir, const std::wstring& defaultServer);

// The manifest URL for an UpdateServer value.
std::wstring ManifestUrlFor(const std::wstring& server, const std::wstring& defaultServer);

// Whether the argument text holds the switch "updater_as_file" (exact, anywhere).
bool HasUpdaterAsFileSwitch(const std::wstring& arguments);
