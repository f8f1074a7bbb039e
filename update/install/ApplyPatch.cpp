#include "update/install/ApplyPatch.h"

#include "base/UniqueHandle.h"

#include <windows.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

struct PatchOutcome {
    PatchFailure failure = PatchFailure::None;
    unsigned long error = 0; // the system error of the call that failed, 0 when none
    std::string detail;      // the decoder's reason for Decode and NotOneFrame, else empty
};

struct DecoderFree {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using UniqueDecoder = std::unique_ptr<ZSTD_DCtx, DecoderFree>;

PatchOutcome Failed(PatchFailure failure, unsigned long error = 0, std::string detail = {}) {
    PatchOutcome outcome;
    outcome.failure = failure;
    outcome.error = error;
    outcome.detail = std::move(detail);
    return outcome;
}

bool SizeOf(HANDLE file, unsigned long long& size) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(file, &value))
        return false;
    size = static_cast<unsigned long long>(value.QuadPart);
    return true;
}

// A whole file mapped for reading or for writing; empty for a file of no bytes, which Windows
// cannot map.
struct FileView {
    UniqueKernelHandle mapping;
    UniqueMappedView view;
};

bool MapWhole(HANDLE file, unsigned long long size, bool writable, FileView& mapped) {
    if (size == 0)
        return true;
    mapped.mapping.reset(
        CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
    if (!mapped.mapping)
        return false;
    mapped.view.reset(MapViewOfFile(mapped.mapping.get(), writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                                    0, 0, static_cast<SIZE_T>(size)));
    return static_cast<bool>(mapped.view);
}

// The output file, deleted unless the build succeeded. Its views go before it.
class OutputFile {
public:
    explicit OutputFile(const std::wstring& path) : path_(path) {}
    ~OutputFile() {
        contents.view.reset();
        contents.mapping.reset();
        file.reset();
        if (created_ && !kept_)
            DeleteFileW(path_.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create() {
        // Readable by others, as a downloaded copy is; written by no one else while it grows.
        file.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        created_ = static_cast<bool>(file);
        return created_;
    }
    // Gives the file its size by writing zeros before it is mapped. Where the file system
    // allocates blocks only as pages are first written (Linux's, under Wine), a mapping that
    // grows a file allocates them one page fault at a time, and a full disk would surface as an
    // exception inside the decoder; written first, the blocks come in large writes and a full
    // disk fails here. Under Wine on ext4 the whole apply is about twice as fast for it.
    bool Reserve(unsigned long long size) {
        constexpr DWORD kPiece = 1 << 20;
        const std::vector<char> zeros(
            static_cast<size_t>(std::min<unsigned long long>(size, kPiece)));
        for (unsigned long long written = 0; written < size;) {
            const DWORD piece =
                static_cast<DWORD>(std::min<unsigned long long>(kPiece, size - written));
            DWORD done = 0;
            if (!WriteFile(file.get(), zeros.data(), piece, &done, nullptr))
                return false;
            if (done != piece) {
                SetLastError(ERROR_DISK_FULL);
                return false;
            }
            written += piece;
        }
        return true;
    }
    // Unmaps and closes the file at `size` bytes; false when that fails.
    bool Finish(unsigned long long size) {
        contents.view.reset();
        contents.mapping.reset();
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
            return false;
        file.reset();
        kept_ = true;
        return true;
    }

    UniqueFileHandle file;
    FileView contents;

private:
    std::wstring path_;
    bool created_ = false;
    bool kept_ = false;
};

bool ReadPiece(HANDLE file, std::vector<char>& buffer, ZSTD_inBuffer& input) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
        return false;
    input = {buffer.data(), got, 0};
    return true;
}

PatchOutcome Apply(const std::wstring& referencePath, const std::wstring& patchPath,
                   const std::wstring& outputPath, unsigned long long expectedSize,
                   ICopyObserver* observer) {
    UniqueFileHandle reference(CreateFileW(referencePath.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    unsigned long long referenceSize = 0;
    if (!reference || !SizeOf(reference.get(), referenceSize))
        return Failed(PatchFailure::ReferenceUnreadable, GetLastError());
    if (referenceSize > kMaxPatchedFileBytes)
        return Failed(PatchFailure::ReferenceTooLarge);
    FileView old;
    if (!MapWhole(reference.get(), referenceSize, false, old))
        return Failed(PatchFailure::ReferenceUnreadable, GetLastError());

    UniqueFileHandle patch(CreateFileW(patchPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!patch)
        return Failed(PatchFailure::PatchUnreadable, GetLastError());
    std::vector<char> buffer(ZSTD_DStreamInSize());
    ZSTD_inBuffer input{};
    if (!ReadPiece(patch.get(), buffer, input))
        return Failed(PatchFailure::PatchUnreadable, GetLastError());

    // The header, at the start of the first piece, says how large the new file is.
    const PatchFrameHeader header = ReadPatchFrameHeader(input.src, input.size, expectedSize);
    if (header.failure != PatchFailure::None)
        return Failed(header.failure, 0, header.detail);
    const unsigned long long size = header.size;

    OutputFile output(outputPath);
    if (!output.Create() || !output.Reserve(size) ||
        !MapWhole(output.file.get(), size, true, output.contents))
        return Failed(PatchFailure::OutputFailed, GetLastError());

    if (observer)
        observer->Restart(outputPath);
    UniqueDecoder decoder(ZSTD_createDCtx());
    if (!decoder)
        return Failed(PatchFailure::OutOfMemory);
    const size_t prepared =
        PreparePatchDecoder(decoder.get(), old.view.get(), static_cast<size_t>(referenceSize));
    if (ZSTD_isError(prepared))
        return Failed(PatchFailure::Decode, 0, ZSTD_getErrorName(prepared));
    // The output mapping is the decoder's window.
    unsigned long readError = 0;
    const PatchFrameDecode decoded = DecodePatchFrame(
        decoder.get(), input,
        [&](ZSTD_inBuffer& next) {
            if (ReadPiece(patch.get(), buffer, next))
                return true;
            readError = GetLastError();
            return false;
        },
        output.contents.view.get(), static_cast<size_t>(size),
        [observer](const char* bytes, std::size_t produced) {
            if (observer)
                observer->Written(bytes, produced);
        });
    if (decoded.failure != PatchFailure::None)
        return Failed(decoded.failure, readError, decoded.detail);

    if (!output.Finish(size))
        return Failed(PatchFailure::OutputFailed, GetLastError());
    return {};
}

std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::wstring WithError(const wchar_t* text, unsigned long error) {
    return error ? text + (L" (error " + std::to_wstring(error) + L")") : text;
}

Failure KindOf(PatchFailure failure) {
    switch (failure) {
    case PatchFailure::None:
        return Failure::None;
    case PatchFailure::ReferenceUnreadable:
    case PatchFailure::PatchUnreadable:
        return Failure::Unreadable;
    case PatchFailure::ReferenceTooLarge:
    case PatchFailure::TooLarge:
        return Failure::TooLong;
    case PatchFailure::OutputFailed:
        return Failure::CannotWrite;
    case PatchFailure::OutOfMemory:
        return Failure::OutOfMemory;
    case PatchFailure::NotOneFrame:
    case PatchFailure::SizeUnknown:
    case PatchFailure::SizeDiffers:
    case PatchFailure::Decode:
        break;
    }
    return Failure::Undecodable;
}

std::wstring Describe(const PatchOutcome& outcome) {
    switch (outcome.failure) {
    case PatchFailure::None:
        return {};
    case PatchFailure::ReferenceUnreadable:
        return WithError(L"the installed file cannot be read", outcome.error);
    case PatchFailure::ReferenceTooLarge:
        return L"the installed file is larger than 256 MiB";
    case PatchFailure::PatchUnreadable:
        return WithError(L"the patch cannot be read", outcome.error);
    case PatchFailure::NotOneFrame:
    case PatchFailure::SizeUnknown:
    case PatchFailure::SizeDiffers:
    case PatchFailure::TooLarge:
    case PatchFailure::Decode:
        return Widen(DescribePatchFrameFailure(outcome.failure, outcome.detail));
    case PatchFailure::OutputFailed:
        return WithError(L"the copy cannot be written", outcome.error);
    case PatchFailure::OutOfMemory:
        return L"out of memory";
    }
    return {};
}

} // namespace

Outcome ApplyPatch(const std::wstring& referencePath, const std::wstring& patchPath,
                   const std::wstring& outputPath, unsigned long long expectedSize,
                   PatchFailure* why, ICopyObserver* observer) {
    PatchOutcome outcome;
    try {
        outcome = Apply(referencePath, patchPath, outputPath, expectedSize, observer);
    } catch (const std::bad_alloc&) {
        outcome = Failed(PatchFailure::OutOfMemory);
    }
    if (why)
        *why = outcome.failure;
    if (outcome.failure == PatchFailure::None)
        return {};
    // Also an older copy at the path, which a failure before the output was made would leave.
    DeleteFileW(outputPath.c_str());
    return {KindOf(outcome.failure), outcome.error, Describe(outcome)};
}
