#pragma once
// The manifest's transfer: the body of a 200 answer as text, bounded by the settings' text
// limit, since a server must not exhaust the process. A body shorter than its Content-Length
// (WinINet reads a body cut short as a normal end), one in which a read fails, one longer than
// the limit and one below the speed floor each fail it; so does any answer other than 200.

#include "base/Outcome.h"
#include "update/net/HttpSettings.h"

#include <functional>
#include <string>

// The body, or empty text on any failure; `outcome` (may be null) says which, its reason in the
// words of a record ("cut short at 500 of 1000 bytes", "HTTP 404"). `keepWaiting` (may be
// empty) is asked at least every kHeadPollMs while the head is awaited; its no ends the fetch
// as Stopped.
std::string HttpGetText(const std::wstring& url, const HttpSettings& settings = HttpSettings(),
                        Outcome* outcome = nullptr, const std::function<bool()>& keepWaiting = {});
