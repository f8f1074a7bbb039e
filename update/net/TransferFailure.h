#pragma once
// Why a transfer failed, in the words a log record gives it: "HTTP 404", "WinINet error 12029
// (ERROR_INTERNET_CANNOT_CONNECT)", "system error 112". A status wins over an error.

#include "base/Outcome.h"

#include <windows.h>

#include <string>

std::wstring DescribeTransferFailure(DWORD status, DWORD error);

// What ended a body whose read failed after `received` of `length` bytes (0: not known):
// "no data for 60 s, 61440 of 184320 bytes received" when the read waited out the receive
// time-out of `timeoutMs`, else "cut short by read error 10054 at 8192 of 184320 bytes".
std::wstring DescribeFailedRead(DWORD error, unsigned long long received, unsigned long long length,
                                DWORD timeoutMs);

// A copy that could not be created, written or moved into place: CannotWrite, "the copy cannot
// be written (system error 112)".
Outcome CannotWriteCopy(DWORD error);
// A body that ended before its length: CutShort, "cut short at 1000 of 3000 bytes".
Outcome CutShort(unsigned long long received, unsigned long long length);
