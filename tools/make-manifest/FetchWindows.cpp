// The Windows build's fetch: the updater's own transfers (update/net/HttpText.h and
// FileDownload.h), so that the check fetches exactly as the clients will, and says why as the
// updater's records do.

#include "tools/make-manifest/Fetch.h"

#include "base/Utf8.h"
#include "tools/make-manifest/Files.h"
#include "update/net/FileDownload.h"
#include "update/net/HttpText.h"

namespace release_tool {

namespace {

// Takes the text as UTF-8 through the file system path type, whose native form on Windows is wide;
// URLs pass through it too, not only file names.
std::wstring Wide(const std::string& utf8) {
    return FromUtf8(utf8).wstring();
}

} // namespace

std::optional<std::string> FetchText(const std::string& url, std::size_t, std::string& problem,
                                     const std::string&) {
    Outcome outcome;
    std::string body = HttpGetText(Wide(url), HttpSettings(), &outcome);
    if (outcome)
        return body;
    problem = Utf8FromWide(outcome.reason());
    return std::nullopt;
}

bool FetchToFile(const std::string& url, const std::filesystem::path& target,
                 unsigned long long maxBytes, std::string& problem, const std::string&) {
    FileRequest request;
    request.url = Wide(url);
    request.targetPath = target.wstring();
    request.maxBytes = maxBytes;
    const Outcome outcome = DownloadFile(request, nullptr, HttpSettings());
    if (!outcome)
        problem = Utf8FromWide(outcome.reason());
    return outcome.ok();
}

} // namespace release_tool
