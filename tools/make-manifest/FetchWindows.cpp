// The Windows build's fetch: the updater's own transfer (update/net/HttpTransfer.h), so that
// the check fetches exactly as the clients will.

#include "tools/make-manifest/Fetch.h"

#include "tools/make-manifest/Files.h"
#include "update/net/HttpTransfer.h"

namespace release_tool {

namespace {

std::wstring Wide(const std::string& utf8) {
    return FromUtf8(utf8).wstring();
}

} // namespace

std::optional<std::string> FetchText(const std::string& url, std::size_t, std::string& problem,
                                     const std::string&) {
    HttpTextOutcome outcome;
    std::string body = HttpGetText(Wide(url), &outcome);
    switch (outcome.failure) {
    case HttpTextFailure::None:
        return body;
    case HttpTextFailure::Request:
        problem = "the request failed, or the answer was not 200";
        break;
    case HttpTextFailure::CutShort:
        problem = outcome.announced ? "cut short at " + std::to_string(outcome.received) + " of " +
                                          std::to_string(outcome.length) + " bytes"
                                    : "cut short: a read failed after " +
                                          std::to_string(outcome.received) + " bytes";
        break;
    case HttpTextFailure::TooLong:
        problem = "longer than " + std::to_string(kMaxTextBytes) + " bytes";
        break;
    case HttpTextFailure::OutOfMemory:
        problem = "too large to hold";
        break;
    case HttpTextFailure::TooSlow:
        problem = "slower than the updater's speed floor";
        break;
    case HttpTextFailure::NoHead:
    case HttpTextFailure::Abandoned:
        problem = "no answer head within " + std::to_string(HeadTimeoutMs() / 1000) + " s";
        break;
    }
    return std::nullopt;
}

bool FetchToFile(const std::string& url, const std::filesystem::path& target,
                 unsigned long long maxBytes, std::string& problem, const std::string&) {
    switch (HttpDownloadFile(Wide(url), nullptr, target.wstring(), 0, maxBytes)) {
    case DOWNLOAD_OK:
        return true;
    case DOWNLOAD_REQUEST_FAILED:
        problem = "the request failed, or the answer was not 200";
        return false;
    case DOWNLOAD_TOO_LONG:
        problem = "longer than " + std::to_string(maxBytes) + " bytes";
        return false;
    case DOWNLOAD_FILE_FAILED:
        problem = "cannot be written to a temporary file";
        return false;
    case DOWNLOAD_TOO_SLOW:
        problem = "slower than the updater's speed floor";
        return false;
    case DOWNLOAD_READ_FAILED:
        problem = "cut short: a read failed";
        return false;
    case DOWNLOAD_NO_HEAD:
        problem = "no answer head within " + std::to_string(HeadTimeoutMs() / 1000) + " s";
        return false;
    default:
        problem = "the transfer stopped";
        return false;
    }
}

} // namespace release_tool
