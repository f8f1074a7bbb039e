/*
 * Runs real processes in two ways: to their end with an exit code, or in the background for as
 * long as an object lives. Both constructors lead to Start, which puts the executable in place,
 * creates a named event and passes its name and the lifetime as the first arguments. The child
 * signals that event when it is ready, and only then does started_ become true. If no process
 * could be created, process_ stays empty, and the queries and the destructor rely on that.
 */
#include "tests/support/RunningProgram.h"

#include "tests/support/TempDir.h"

#include <atomic>

DWORD RunToEnd(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& outputFile) {
    // CreateProcessW may write into the command line it is given, so it gets a copy that can be
    // changed.
    std::wstring command = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueFileHandle output;
    if (!outputFile.empty()) {
        // The handle must be inheritable, and CreateProcessW must be told to pass handles on, or
        // the child could not write to the file.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        output.reset(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output)
            return 0xFFFFFFFF;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, output ? TRUE : FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return 0xFFFFFFFF;
    UniqueKernelHandle process(info.hProcess), thread(info.hThread);
    DWORD code = 0xFFFFFFFF;
    // TerminateProcess only begins the ending, hence the second wait. The result is the same value
    // as for a failed start.
    if (WaitForSingleObject(info.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, code);
        WaitForSingleObject(info.hProcess, 5000);
        return 0xFFFFFFFF;
    }
    GetExitCodeProcess(info.hProcess, &code);
    return code;
}

std::wstring SleeperExe() {
    return BesideTestProgram(L"sleeper.exe");
}

std::wstring ProbeLibrary() {
    return BesideTestProgram(L"probe-library.dll");
}

std::wstring LockHolderExe() {
    return BesideTestProgram(L"lock-holder.exe");
}

RunningProgram::RunningProgram(const std::wstring& path, DWORD lifetimeMs,
                               const std::wstring& library) {
    Start(path, SleeperExe(), lifetimeMs, library.empty() ? L"" : L"\"" + library + L"\"");
}

RunningProgram::RunningProgram(const std::wstring& path, const std::wstring& program,
                               DWORD lifetimeMs, const std::wstring& arguments) {
    Start(path, program, lifetimeMs, arguments);
}

void RunningProgram::Start(const std::wstring& path, const std::wstring& program, DWORD lifetimeMs,
                           const std::wstring& arguments) {
    // A file already at the path is run as it is. An empty read of the helper counts as a failure.
    if (!FileExists(path)) {
        const std::string bytes = ReadFileBytes(program);
        if (bytes.empty() || !WriteFileMakingFolders(path, bytes))
            return;
    }
    static std::atomic<unsigned> counter{0};
    // The process id separates test programs that run at once, the counter the objects within one.
    const std::wstring eventName = L"UpdaterTestSleeper-" + std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(++counter);
    // The event exists before the child starts, so that the child can find it by name.
    UniqueKernelHandle running(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    if (!running)
        return;
    std::wstring command = L"\"" + path + L"\" " + eventName + L" " + std::to_wstring(lifetimeMs);
    if (!arguments.empty())
        command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info))
        return;
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    // Waiting on the process too ends the wait early when the child exits without signalling: the
    // result is then WAIT_OBJECT_0 + 1 and started_ stays false.
    const HANDLE waits[] = {running.get(), process_.get()};
    started_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

RunningProgram::~RunningProgram() {
    // The wait lets the process really end before the destructor returns, since a running
    // executable's file cannot be deleted.
    if (process_ && Running()) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 10000);
    }
}

bool RunningProgram::Running() const {
    // A timeout of 0 asks for the state without waiting.
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool RunningProgram::WaitForExit(DWORD timeoutMs) const {
    return process_ && WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}
