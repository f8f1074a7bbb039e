#include "update/net/BodyReader.h"

#include <algorithm>

Piece BodyReader::NextBlock(const char*& data, DWORD& bytes) {
    const Piece got = Fill();
    data = block_.get();
    bytes = filled_;
    return got;
}

Piece BodyReader::Fill() {
    filled_ = 0;
    if (pendingError_ != 0)
        return Failed(pendingError_);
    // A quick read of more than the 8 KiB buffer found the bytes waiting: the next asks for a
    // whole block without the question. One that took long may have waited to fill its block
    // (Windows), and the question comes back.
    const bool flowing = lastRead_ > kWineBufferBytes && lastReadMs_ < kQuickReadMs;
    DWORD ask = kBlockBytes;
    if (!flowing) {
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request_, &available, 0, 0))
            return Failed(GetLastError());
        ask = available >= kWineBufferBytes ? kBlockBytes
              : available == 0              ? kSmallestRead
                                            : available;
    }
    const std::uint64_t start = clock_.NowMs();
    const BOOL read = InternetReadFile(request_, block_.get(), ask, &filled_);
    lastReadMs_ = clock_.NowMs() - start;
    if (!read) {
        const DWORD error = GetLastError();
        // Wine fails a block that the time-out ended, yet hands over what it had received:
        // those bytes are the body's, and the failure follows them.
        filled_ = std::min(filled_, ask);
        if (filled_ == 0)
            return Failed(error);
        pendingError_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
        return Piece::Data;
    }
    lastRead_ = filled_;
    return filled_ > 0 ? Piece::Data : Piece::End;
}

Piece BodyReader::Failed(DWORD error) {
    error_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
    filled_ = 0;
    return Piece::Failed;
}
