#include "update/net/HttpText.h"

#include "update/net/BodyReader.h"
#include "update/net/HttpRequest.h"
#include "update/net/TransferFailure.h"

#include <new>

namespace {

std::wstring Bytes(size_t bytes) {
    return (bytes % (1 << 20) == 0 ? std::to_wstring(bytes >> 20) + L" MiB"
                                   : std::to_wstring(bytes) + L" bytes");
}

} // namespace

std::string HttpGetText(const std::wstring& url, const HttpSettings& settings, Outcome* outcome,
                        const std::function<bool()>& keepWaiting) {
    Outcome ignored;
    Outcome& result = outcome ? *outcome : ignored;
    HttpAnswer answer;
    result = SendRequest(MakeRequestUrl(url), L"", settings, keepWaiting, answer);
    if (!result)
        return {};
    DWORD status = 0;
    if (!QueryStatus(answer.get(), status)) {
        const DWORD error = GetLastError();
        result = {Failure::NoAnswer, error, DescribeTransferFailure(0, error)};
        return {};
    }
    if (status != 200) {
        result = {Failure::Refused, 0, DescribeTransferFailure(status, 0), status};
        return {};
    }
    // An announced length above the bound fails at once; an unannounced one while reading.
    const size_t limit = settings.textLimit;
    unsigned long long length = 0;
    const bool announced = QueryContentLength(answer.get(), length);
    const auto tooLong = [limit] {
        return Outcome(Failure::TooLong, 0, L"longer than " + Bytes(limit));
    };
    if (announced && length > limit) {
        result = tooLong();
        return {};
    }

    try {
        std::string body;
        if (announced)
            body.reserve(static_cast<size_t>(length));
        BodyReader reader(answer.get(), *settings.clock);
        BodyClock clock(settings);
        const char* piece = nullptr;
        DWORD read = 0;
        for (Piece got; (got = reader.NextBlock(piece, read)) != Piece::End;) {
            if (got == Piece::Failed) {
                result = {Failure::ReadFailed, reader.error(),
                          DescribeFailedRead(reader.error(), body.size(), announced ? length : 0,
                                             settings.timeoutMs)};
                return {};
            }
            if (!clock.Arrived(read)) {
                result = {Failure::TooSlow, ERROR_TIMEOUT,
                          L"slower than " + std::to_wstring(settings.minSpeed) + L" bytes/s for " +
                              std::to_wstring(settings.floorWindowMs / 1000) +
                              L" s, cut off after " + std::to_wstring(body.size()) + L" bytes"};
                return {};
            }
            if (body.size() + read > limit) {
                result = tooLong();
                return {};
            }
            body.append(piece, read);
        }
        // Wine's WinINet ends a body that the server cut short as if it were whole.
        if (announced && body.size() < length) {
            result = CutShort(body.size(), length);
            return {};
        }
        return body;
    } catch (const std::bad_alloc&) {
        result = {Failure::OutOfMemory, ERROR_NOT_ENOUGH_MEMORY, L"out of memory"};
        return {};
    }
}
