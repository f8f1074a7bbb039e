#pragma once
// Why a transfer failed, in the words a log record gives it: "HTTP 404", "WinINet error 12029
// (ERROR_INTERNET_CANNOT_CONNECT)", "system error 112". A status wins over an error.

#include <windows.h>

#include <string>

std::wstring DescribeTransferFailure(DWORD status, DWORD error);
