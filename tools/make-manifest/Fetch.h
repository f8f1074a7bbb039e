#pragma once
// Fetching a published release as the updater fetches it: one GET with the updater's cache
// buster ("?timerseed=N") and no-cache header, redirects followed by its rules (at most 10, http
// or https only, never from https back to http), only a 200 answer taken, a body held to the
// length the server announced and to a bound, a time-out on every read. Natively with libcurl,
// https checked against the system's roots or, given a trust file, against its certificates
// only; in the Windows build with the updater's own transfer (WinINet), against the machine's
// roots.

#include <filesystem>
#include <optional>
#include <string>

namespace release_tool {

// The body, or nothing with the problem in `problem` ("HTTP 404", "cut short at 10 of 20
// bytes", "longer than 16777216 bytes", "cannot connect: ...").
// `trustFile`: a PEM file of the roots an https server's certificate must chain to, in the
// place of the system's (native build only; empty: the system's).
std::optional<std::string> FetchText(const std::string& url, std::size_t maxBytes,
                                     std::string& problem, const std::string& trustFile = {});

// Writes the body to `target` (replacing it); false with the problem when the fetch failed,
// a body shorter than its announced length included.
bool FetchToFile(const std::string& url, const std::filesystem::path& target,
                 unsigned long long maxBytes, std::string& problem,
                 const std::string& trustFile = {});

} // namespace release_tool
