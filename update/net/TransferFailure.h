#pragma once
// Why a transfer failed, in the words a log record gives it: "HTTP 404", "WinINet error 12029
// (ERROR_INTERNET_CANNOT_CONNECT)", "system error 112". A status wins over an error.

#include "update/net/HttpTransfer.h"

#include <windows.h>

#include <string>

std::wstring DescribeTransferFailure(DWORD status, DWORD error);

// What ended a failed HttpDownloadFile: "no data for 60 s, 61440 of 184320 bytes received",
// "cut short by read error 10054 at 8192 of 184320 bytes", "slower than 1024 bytes/s", "no
// answer head within 60 s", "HTTP 404", ... Empty for DOWNLOAD_OK, whose copy the caller judges.
std::wstring DescribeDownloadFailure(const DownloadOutcome& outcome);

// What ended a body whose read failed after `received` of `length` bytes (0: not known):
// "no data for 60 s, 61440 of 184320 bytes received" when the read timed out, else "cut short
// by read error 10054 at 8192 of 184320 bytes".
std::wstring DescribeFailedRead(DWORD error, unsigned long long received,
                                unsigned long long length);
