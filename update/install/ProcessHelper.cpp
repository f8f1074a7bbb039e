#include "update/install/ProcessHelper.h"

#include "base/FilePath.h"
#include "base/UniqueHandle.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// TerminateProcess only starts the end of a process; its executable stays in use until the
// process has gone. Bounded, so a process that hangs in its end cannot hold the caller.
constexpr DWORD kExitWaitMs = 2000;

void WaitForExits(const std::vector<UniqueKernelHandle>& processes) {
    const DWORD start = GetTickCount();
    for (const UniqueKernelHandle& process : processes) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= kExitWaitMs)
            return;
        WaitForSingleObject(process.get(), kExitWaitMs - spent);
    }
}

} // namespace

std::wstring ProcessImagePath(HANDLE process) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
            return std::wstring(buffer.data(), size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool CProcessHelper::KillProcessByName(const std::wstring& executablePath) {
    const std::wstring name = GetFileNameFromPath(executablePath);
    if (name.empty())
        return true;
    const std::wstring target = LongFullPathName(executablePath);

    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;

    const DWORD self = GetCurrentProcessId();
    bool allEnded = true;
    std::vector<UniqueKernelHandle> ended;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self || lstrcmpiW(entry.szExeFile, name.c_str()) != 0)
            continue;
        // One handle both reads the path and ends the process, so the one ended is the one
        // whose path was read, not a later process given the same id.
        UniqueKernelHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                        entry.th32ProcessID));
        const bool canEnd = static_cast<bool>(process);
        if (!canEnd)
            process.reset(
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        // A process whose image path cannot be read may be another program of that name: it is
        // left alone.
        if (!process)
            continue;
        const std::wstring image = ProcessImagePath(process.get());
        if (image.empty() || !SameFileName(LongFullPathName(image), target))
            continue;
        if (!canEnd || !TerminateProcess(process.get(), 0)) {
            allEnded = false;
            continue;
        }
        ended.push_back(std::move(process));
    }
    WaitForExits(ended);
    return allEnded;
}
