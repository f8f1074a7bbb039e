#pragma once
// Config.ini beside the executable, section "CONFIG": the language file ("LanguageFile",
// relative to the program's folder), the update server ("UpdateServer", scheme and host
// with an optional port), the channel whose manifest the install follows ("Channel",
// ChannelName.h), how to reach the server ("Proxy") and the floor under every transfer's speed
// ("MinSpeed", bytes per second). Read once at start-up.

#include "update/net/HttpSettings.h"

#include <string>

struct Settings {
    std::wstring languageFile;         // full path: program folder + the LanguageFile value
    std::wstring manifestUrl;          // update server + the channel's manifest path
    std::wstring channel;              // empty: the default channel, "/QOVA/Info.xml"
    HttpProxy proxy;                   // from the Proxy value
    DWORD minSpeed = kDefaultMinSpeed; // from the MinSpeed value; 0: no floor
};

// defaultServer is the build's built-in server, used when the value is missing or is not an
// http:// or https:// URL with a host; a value refused so gets an INFO record (user name and
// password masked).
Settings ReadSettings(const std::wstring& moduleDir, const std::wstring& defaultServer);

// The manifest URL for an UpdateServer value and a channel (empty for the default one, else a
// name that ParseChannelSetting kept): "/QOVA/Info.xml" or "/QOVA/NAME/Info.xml" on the server.
std::wstring ManifestUrlFor(const std::wstring& server, const std::wstring& defaultServer,
                            const std::wstring& channel = L"");

// A Channel value: empty (the key missing or without a value) for the default channel, or a
// channel name by the one rule of ChannelName.h. False for anything else, which the settings
// read as the default channel with an ERROR record naming the value; `problem` says why.
bool ParseChannelSetting(const std::wstring& value, std::wstring& channel, std::wstring& problem);

// A Proxy value: "direct" (also when empty), "system", or "http://host[:port]" (port 80 unless
// given; a trailing slash is allowed), letter case ignored. False for anything else, which the
// settings read as direct with an INFO record naming the value.
bool ParseProxySetting(const std::wstring& value, HttpProxy& proxy);

// A MinSpeed value: a plain decimal number of bytes per second from 0 (no floor) to 4294967295,
// blanks around it allowed; empty gives the default. False for anything else, which the
// settings read as the default with an INFO record naming the value.
bool ParseMinSpeedSetting(const std::wstring& value, DWORD& bytesPerSecond);

// Whether the argument text holds the switch "updater_as_file" (exact, anywhere).
bool HasUpdaterAsFileSwitch(const std::wstring& arguments);
