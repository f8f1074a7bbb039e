#include "update/net/FileDownload.h"

#include "base/FilePath.h"
#include "base/UniqueHandle.h"
#include "update/net/BodyReader.h"
#include "update/net/HttpRequest.h"
#include "update/net/TransferFailure.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

Outcome TooLong() {
    return {Failure::TooLong, ERROR_FILE_TOO_LARGE, L"longer than its size"};
}

// One transfer's target and what it reports to.
struct Target {
    const std::wstring& path;
    IDownLoadCallBack* callback;
    ICopyObserver* observer;
    DWORD expectedSize;
    const HttpSettings& settings;
};

// The largest piece a callback is told of.
constexpr DWORD kPieceBytes = 512;

// Streams the body into the open file after the `held` bytes it holds, then closes it, and
// leaves in `held` the bytes the file holds (0 when it was deleted). Each block that arrives is
// written with one call, handed to the observer, and then reported piece by piece, each piece
// after its stop question. The file never holds more than maxBytes: the block that would pass
// them fails the transfer, and the file goes. A body below the speed floor, or one in which a
// read fails, fails it too, and keeps what was written. `length`: the whole body's, for the
// record (0: not known).
Outcome ReadBody(HINTERNET request, UniqueFileHandle file, const Target& target,
                 unsigned long long maxBytes, unsigned long long length, unsigned long long& held) {
    BodyReader reader(request, *target.settings.clock);
    BodyClock clock(target.settings);
    IDownLoadCallBack* const callback = target.callback;
    const char* block = nullptr;
    DWORD size = 0;
    Outcome outcome;
    bool stopped = false;
    Piece got;
    while (!stopped && (got = reader.NextBlock(block, size)) == Piece::Data) {
        // The floor counts what arrived, as it arrives.
        if (!clock.Arrived(size)) {
            outcome = {Failure::TooSlow, ERROR_TIMEOUT,
                       L"slower than " + std::to_wstring(target.settings.minSpeed) + L" bytes/s"};
            break;
        }
        if (callback && callback->IsStopRequested())
            break;
        if (size > maxBytes - held) {
            outcome = TooLong();
            break;
        }
        DWORD written = 0;
        // A full disk is the transfer's failure, not a short copy to be fetched again.
        if (!WriteFile(file.get(), block, size, &written, nullptr) || written != size) {
            outcome =
                CannotWriteCopy(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DISK_FULL);
            break;
        }
        held += size;
        if (target.observer)
            target.observer->Written(block, size);
        if (!callback)
            continue;
        // The callback may hold the transfer (the stop question): that time is not slow.
        clock.Pause();
        for (DWORD at = 0; at < size; at += kPieceBytes) {
            if (at > 0 && callback->IsStopRequested()) {
                stopped = true;
                break;
            }
            callback->OnProgress(target.path, std::min(kPieceBytes, size - at),
                                 target.expectedSize);
        }
        clock.Resume();
    }
    file.reset();
    if (outcome.what() == Failure::None && !stopped && got == Piece::Failed) {
        const DWORD error = reader.error();
        outcome = {Failure::ReadFailed, error,
                   DescribeFailedRead(error, held, length > 0 ? length : target.expectedSize,
                                      target.settings.timeoutMs)};
    }
    switch (outcome.what()) {
    case Failure::TooSlow:
    case Failure::ReadFailed:
        return outcome;
    case Failure::None:
        break;
    default:
        DeleteFileW(target.path.c_str());
        held = 0;
        return outcome;
    }
    if (!callback)
        return {};
    if (callback->IsStopRequested()) {
        DeleteFileW(target.path.c_str());
        held = 0;
        callback->OnStopped(target.path);
        return {Failure::Stopped, 0, L"stopped"};
    }
    callback->OnComplete(target.path, target.expectedSize);
    return {};
}

// The bytes of the copy at `path` that the next request may go on from: none unless the copy
// may be resumed and holds part of its body, within the bound.
std::uint64_t KeptBytes(const DownloadResume* resume, const std::wstring& path,
                        unsigned long long maxBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!resume || !resume->Resumable() || resume->total > maxBytes ||
        !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size < resume->total ? size : 0;
}

enum class RangedAnswer {
    Continues,  // a 206 with the rest of the copy
    Whole,      // a 200: the whole body, the copy made anew
    StartAgain, // a 206 of something else, or a 416
    Other,      // any other answer: judged as without a range
};

RangedAnswer JudgeRangedAnswer(HINTERNET request, std::uint64_t kept, std::uint64_t total) {
    DWORD status = 0;
    if (!QueryStatus(request, status))
        return RangedAnswer::Other;
    if (status == 200)
        return RangedAnswer::Whole;
    if (status == 416)
        return RangedAnswer::StartAgain;
    if (status != 206)
        return RangedAnswer::Other;
    ContentRange range;
    unsigned long long length = 0;
    const bool announced = QueryContentLength(request, length);
    if (!ParseContentRange(QueryHeader(request, HTTP_QUERY_CONTENT_RANGE), range) ||
        !ContinuesCopy(range, kept, total) || (announced && length != total - kept))
        return RangedAnswer::StartAgain;
    return RangedAnswer::Continues;
}

// Appends the rest of the body, a 206 that continues the copy, to its `copyBytes`.
Outcome AppendBody(HINTERNET request, Target target, unsigned long long maxBytes,
                   const DownloadResume& resume, unsigned long long& copyBytes) {
    UniqueFileHandle file(CreateFileW(target.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(copyBytes);
    if (!file || !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(file.get()))
        return CannotWriteCopy(GetLastError());
    if (target.expectedSize == 0)
        target.expectedSize = static_cast<DWORD>(resume.total);
    // Nothing past the length the first answer gave: more would be no part of that body.
    return ReadBody(request, std::move(file), target,
                    std::min<unsigned long long>(maxBytes, resume.total), resume.total, copyBytes);
}

// What the whole answer says about resuming its copy, and its record.
void LearnFromAnswer(HINTERNET request, const std::wstring& url, DownloadResume& resume) {
    resume.Forget();
    resume.lengthKnown = QueryContentLength(request, resume.total);
    resume.validator = ChooseValidator(QueryHeader(request, HTTP_QUERY_ETAG),
                                       QueryHeader(request, HTTP_QUERY_LAST_MODIFIED),
                                       QueryHeader(request, HTTP_QUERY_DATE));
    if (resume.recordPath.empty())
        return;
    // Written before the first byte: a run killed at any later moment leaves a record that
    // names the bytes beside it.
    if (resume.Resumable() && resume.total >= kMinRecordedBytes)
        resume.recorded =
            WriteResumeRecord(resume.recordPath, {url, resume.total, resume.validator});
    else if (resume.recorded && DeleteFileW(resume.recordPath.c_str()))
        resume.recorded = false;
}

// Writes the body of a plain answer into a copy made anew, whose size ends in `copyBytes`.
Outcome WholeBody(HINTERNET request, const FileRequest& file, Target target,
                  unsigned long long& copyBytes) {
    if (target.expectedSize == 0) {
        DWORD announced = 0;
        DWORD size = sizeof announced;
        if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced,
                           &size, nullptr))
            target.expectedSize = announced;
    }
    DWORD status = 0;
    if (!QueryStatus(request, status)) {
        const DWORD error = GetLastError();
        return {Failure::NoAnswer, error, DescribeTransferFailure(0, error)};
    }
    // A clean answer other than 200: no system error to report, but its status.
    if (status != 200) {
        if (target.callback)
            target.callback->OnRefused(target.path, status);
        return {Failure::Refused, 0, DescribeTransferFailure(status, 0), status};
    }
    unsigned long long length = 0;
    const bool announced = QueryContentLength(request, length);
    if (announced && length > file.maxBytes) {
        if (file.resume)
            file.resume->Forget();
        return TooLong();
    }
    const auto create = [&target] {
        return UniqueFileHandle(CreateFileW(target.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueFileHandle handle = create();
    // Its folders are made only when missing: for many small files in one folder, making them
    // for each would cost more than the transfer.
    if (!handle && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::wstring folder = FolderOfPath(target.path);
        if (!folder.empty())
            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        handle = create();
    }
    if (!handle)
        return CannotWriteCopy(GetLastError());
    copyBytes = 0;
    if (target.observer)
        target.observer->Restart(target.path);
    if (file.resume)
        LearnFromAnswer(request, file.url, *file.resume);
    return ReadBody(request, std::move(handle), target, file.maxBytes, announced ? length : 0,
                    copyBytes);
}

} // namespace

Outcome DownloadFile(const FileRequest& request, IDownLoadCallBack* callback,
                     const HttpSettings& settings, unsigned long long* held) {
    DownloadResume* const resume = request.resume;
    const Target target{request.targetPath, callback, request.observer, request.expectedSize,
                        settings};
    // What the copy holds: what the request goes on from, or what the body left.
    unsigned long long copyBytes = KeptBytes(resume, request.targetPath, request.maxBytes);
    // The kept bytes are hashed before the request goes out; a copy that cannot be read for it
    // is made anew.
    if (copyBytes > 0 && request.observer &&
        !request.observer->Continue(request.targetPath, copyBytes))
        copyBytes = 0;
    std::function<bool()> keepWaiting;
    if (callback)
        keepWaiting = [callback] { return callback->KeepWaitingForHead(); };
    Outcome outcome;
    {
        const std::wstring requestUrl = MakeRequestUrl(request.url);
        HttpAnswer answer;
        outcome = SendRequest(
            requestUrl, copyBytes > 0 ? RangeRequestHeaders(copyBytes, resume->validator) : L"",
            settings, keepWaiting, answer);
        bool continues = false;
        // Not the rest of this copy: it starts again from zero, from a whole answer.
        const auto startAgain = [&] {
            resume->Forget();
            copyBytes = 0;
            answer.Close();
            outcome = SendRequest(requestUrl, L"", settings, keepWaiting, answer);
        };
        if (!outcome && answer.headersRefused && copyBytes > 0) {
            startAgain();
        } else if (outcome && copyBytes > 0) {
            switch (JudgeRangedAnswer(answer.get(), copyBytes, resume->total)) {
            case RangedAnswer::Continues:
                continues = true;
                break;
            case RangedAnswer::StartAgain:
                startAgain();
                break;
            case RangedAnswer::Whole:
            case RangedAnswer::Other:
                break;
            }
        }
        if (outcome) {
            outcome = continues
                          ? AppendBody(answer.get(), target, request.maxBytes, *resume, copyBytes)
                          : WholeBody(answer.get(), request, target, copyBytes);
        } else if (outcome.what() == Failure::Stopped) {
            callback->OnStopped(request.targetPath);
        }
    }
    if (resume) {
        resume->kept = copyBytes;
        // A copy that is gone, or that no longer may be resumed, takes its record along.
        if (resume->recorded && (copyBytes == 0 || !resume->Resumable()) &&
            DeleteFileW(resume->recordPath.c_str()))
            resume->recorded = false;
    }
    if (held)
        *held = copyBytes;
    if (outcome.systemError() != 0 && callback)
        callback->OnError(request.targetPath, outcome.systemError());
    return outcome;
}

int DownloadResult(const Outcome& outcome) {
    switch (outcome.what()) {
    case Failure::None:
        return DOWNLOAD_OK;
    case Failure::Stopped:
        return DOWNLOAD_STOPPED;
    case Failure::CannotWrite:
        return DOWNLOAD_FILE_FAILED;
    case Failure::TooLong:
        return DOWNLOAD_TOO_LONG;
    case Failure::TooSlow:
        return DOWNLOAD_TOO_SLOW;
    case Failure::ReadFailed:
        return DOWNLOAD_READ_FAILED;
    case Failure::NoHead:
        return DOWNLOAD_NO_HEAD;
    default:
        return DOWNLOAD_REQUEST_FAILED;
    }
}

int HttpDownloadFile(const std::wstring& url, IDownLoadCallBack* callback,
                     const std::wstring& targetPath, DWORD expectedSize,
                     unsigned long long maxBytes, DownloadResume* resume,
                     const HttpSettings& settings) {
    return DownloadResult(
        DownloadFile({url, targetPath, expectedSize, maxBytes, resume}, callback, settings));
}
