/*
 * Turns the numbers a failed transfer leaves (HTTP status, error code, byte counts) into the
 * wording of a log record. Two functions return bare text, and the other two wrap theirs in an
 * Outcome with its Failure kind. Nothing here keeps state or reads the thread's last error, so the
 * caller passes in the code it saved.
 */
#include "update/net/TransferFailure.h"

#include <winsock2.h>
#include <wininet.h>

namespace {

// The WinINet errors a transfer meets, by their names in the platform's headers.
const wchar_t* WinInetErrorName(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_TIMEOUT:
        return L"ERROR_INTERNET_TIMEOUT";
    case ERROR_INTERNET_INTERNAL_ERROR:
        return L"ERROR_INTERNET_INTERNAL_ERROR";
    case ERROR_INTERNET_INVALID_URL:
        return L"ERROR_INTERNET_INVALID_URL";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return L"ERROR_INTERNET_UNRECOGNIZED_SCHEME";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return L"ERROR_INTERNET_NAME_NOT_RESOLVED";
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return L"ERROR_INTERNET_OPERATION_CANCELLED";
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
        return L"ERROR_INTERNET_INCORRECT_HANDLE_STATE";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return L"ERROR_INTERNET_CANNOT_CONNECT";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return L"ERROR_INTERNET_CONNECTION_ABORTED";
    case ERROR_INTERNET_CONNECTION_RESET:
        return L"ERROR_INTERNET_CONNECTION_RESET";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        return L"ERROR_INTERNET_SEC_CERT_DATE_INVALID";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        return L"ERROR_INTERNET_SEC_CERT_CN_INVALID";
    case ERROR_INTERNET_INVALID_CA:
        return L"ERROR_INTERNET_INVALID_CA";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return L"ERROR_INTERNET_SECURITY_CHANNEL_ERROR";
    case ERROR_HTTP_HEADER_NOT_FOUND:
        return L"ERROR_HTTP_HEADER_NOT_FOUND";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return L"ERROR_HTTP_INVALID_SERVER_RESPONSE";
    case ERROR_HTTP_REDIRECT_FAILED:
        return L"ERROR_HTTP_REDIRECT_FAILED";
    // Null means "no name here", not "no error": DescribeTransferFailure then words the code as a
    // system error, so a WinINet code missing from this list loses its WinINet label.
    default:
        return nullptr;
    }
}

} // namespace

std::wstring DescribeTransferFailure(DWORD status, DWORD error) {
    if (status != 0)
        return L"HTTP " + std::to_wstring(status);
    if (const wchar_t* name = WinInetErrorName(error))
        return L"WinINet error " + std::to_wstring(error) + L" (" + name + L")";
    // Reached with neither a status nor an error; without this test the record would read "system
    // error 0".
    if (error == 0)
        return L"no answer";
    return L"system error " + std::to_wstring(error);
}

std::wstring DescribeFailedRead(DWORD error, unsigned long long received, unsigned long long length,
                                DWORD timeoutMs) {
    std::wstring bytes = std::to_wstring(received);
    // An unknown length is left out, giving "8192 bytes" rather than "8192 of 0 bytes".
    if (length > 0)
        bytes += L" of " + std::to_wstring(length);
    bytes += L" bytes";
    // Wine's sockets report the time-out as WSAETIMEDOUT, Windows' WinINet as its own.
    if (error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT)
        return L"no data for " + std::to_wstring(timeoutMs / 1000) + L" s, " + bytes + L" received";
    // The division above drops part seconds: a time-out of 1500 ms reads "1 s", one of 500 ms "0
    // s".
    return L"cut short by read error " + std::to_wstring(error) + L" at " + bytes;
}

Outcome CannotWriteCopy(DWORD error) {
    return {Failure::CannotWrite, error,
            L"the copy cannot be written (system error " + std::to_wstring(error) + L")"};
}

// The error is 0 because no read failed: the body simply ended early. Unlike DescribeFailedRead,
// this prints the length even when it is 0, so it suits only a known length.
Outcome CutShort(unsigned long long received, unsigned long long length) {
    return {Failure::CutShort, 0,
            L"cut short at " + std::to_wstring(received) + L" of " + std::to_wstring(length) +
                L" bytes"};
}
