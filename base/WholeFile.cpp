#include "base/WholeFile.h"

#include "base/UniqueHandle.h"

#include <windows.h>

bool WriteWholeFile(const std::wstring& path, std::string_view bytes) {
    const std::wstring part = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
    auto fail = [&part]() {
        const DWORD error = GetLastError();
        DeleteFileW(part.c_str());
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
        return false;
    };
    {
        UniqueFileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return fail();
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            // The part was opened without sharing, so it must be closed before fail() can delete
            // it; closing may change the last error, hence the restore.
            file.reset();
            SetLastError(error);
            return fail();
        }
    }
    if (!MoveFileExW(part.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail();
    return true;
}

bool WriteFileInPlace(const std::wstring& path, std::string_view bytes) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return false;
    if (written != bytes.size()) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}
