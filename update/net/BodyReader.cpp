#include "update/net/BodyReader.h"

#include <algorithm>

Piece BodyReader::NextPiece(const char*& piece, DWORD& bytes, DWORD& arrived) {
    arrived = 0;
    if (at_ == filled_) {
        const Piece got = Fill();
        if (got != Piece::Data)
            return got;
        arrived = filled_;
    }
    piece = block_.get() + at_;
    bytes = std::min(kPieceBytes, filled_ - at_);
    at_ += bytes;
    return Piece::Data;
}

Piece BodyReader::NextBlock(const char*& data, DWORD& bytes) {
    const Piece got = Fill();
    data = block_.get();
    bytes = filled_;
    at_ = filled_;
    return got;
}

Piece BodyReader::Fill() {
    at_ = filled_ = 0;
    if (pendingError_ != 0)
        return Failed(pendingError_);
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request_, &available, 0, 0))
        return Failed(GetLastError());
    const DWORD ask = available >= kWineBufferBytes ? kBlockBytes
                      : available == 0              ? kPieceBytes
                                                    : available;
    if (!InternetReadFile(request_, block_.get(), ask, &filled_)) {
        const DWORD error = GetLastError();
        // Wine fails a block that the time-out ended, yet hands over what it had received:
        // those bytes are the body's, and the failure follows them.
        filled_ = std::min(filled_, ask);
        if (filled_ == 0)
            return Failed(error);
        pendingError_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
        return Piece::Data;
    }
    return filled_ > 0 ? Piece::Data : Piece::End;
}

Piece BodyReader::Failed(DWORD error) {
    error_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
    filled_ = 0;
    return Piece::Failed;
}
