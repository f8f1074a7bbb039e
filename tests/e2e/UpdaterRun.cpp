/*
 * Runs the real updater in a temporary install tree, against a test HTTP server, and observes it
 * from outside through its processes, windows and files. SetUp fills the tree with signed builds,
 * a language file and a Config.ini that names the server. A test then registers files with
 * Release, makes them visible with Publish, starts the updater, waits for its process to end and
 * then for the lines in Bin\starts.txt. The free functions find windows, click in them and count
 * processes by full path. TearDown ends what is still running, whether the fixture or the updater
 * started it.
 */
#include "tests/e2e/UpdaterRun.h"

#include "tests/support/TempDir.h"
#include "update/manifest/Md5.h"
#include "update/manifest/ManifestWriter.h"

#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// Every line ends in CRLF, the last one too, so a test can append further entries to the installed
// file.
const char kLanguage[] =
    "dlg_updater=QOVA Updater\r\nUpdater=QOVA Updater\r\ntip_error=Update failed\r\n"
    "file_download_error=A file could not be downloaded.\r\n"
    "file_replace_error=A file could not be installed.\r\ntitle_tip=Stop\r\n"
    "want_to_stop_update=Stop the update?\r\nbtn_yes=Yes\r\nbtn_no=No\r\nbtn_retry=Retry\r\n"
    "btn_cancel=Cancel\r\nbtn_ok=OK\r\n";

// Gives an empty string when the process can't be opened or queried, which compares unequal to any
// real path.
std::wstring FullImagePath(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    std::wstring result;
    // On input size is the buffer's capacity in characters; on success it holds the length without
    // the terminating null.
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        result.assign(path, size);
    CloseHandle(process);
    return result;
}

} // namespace

std::wstring BuiltFile(const std::wstring& name) { return BesideTestProgram(name); }

// Makes distinguishable signed builds from one built program by changing its time stamp, e.g.
// version 2 gives 0x50000002. Results are cached by name, version and signer, so a repeated call
// returns the same bytes without signing again. An empty string means that the file was too short
// or signing failed.
std::string SignedBuild(const std::wstring& name, unsigned version, Signer signer) {
    static std::mutex mutex;
    static std::map<std::tuple<std::wstring, unsigned, Signer>, std::string> cache;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(name, version, signer);
    if (auto found = cache.find(key); found != cache.end())
        return found->second;

    std::string bytes = ReadFileBytes(BuiltFile(name));
    if (bytes.size() < 0x40)
        return {};
    // The COFF header's time stamp: a new "build" of the same program.
    const auto peOffset = *reinterpret_cast<const DWORD*>(bytes.data() + 0x3C);
    *reinterpret_cast<DWORD*>(bytes.data() + peOffset + 8) = 0x50000000u + version;
    // Signing works on a file, so the stamped bytes go through a temporary one. The stamp has to
    // be set first, because the signature covers it.
    TempDir dir;
    const std::wstring path = dir.path() + name;
    WriteFileBytes(path, bytes);
    if (!SignFile(path, signer))
        return {};
    // Only a signed result enters the cache; after a failure the next call tries again.
    return cache[key] = ReadFileBytes(path);
}

namespace {

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    std::vector<HWND> found;
};

// Matches both owner and class, since other processes may have windows of the same class.
// Returning TRUE keeps the enumeration going, so several matches are collected.
BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64];
    if (owner == search.processId && GetClassNameW(window, name, 64) &&
        wcscmp(name, search.className) == 0)
        search.found.push_back(window);
    return TRUE;
}

} // namespace

// EnumWindows visits top-level windows only, hidden ones included; child controls are not found
// this way.
std::vector<HWND> WindowsOf(DWORD processId, const wchar_t* className) {
    WindowSearch search{processId, className, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls every 20 ms and skips windows that exist but aren't shown yet. The timeout counts only the
// sleeps, and a timeout of 0 returns nullptr without looking.
HWND WaitForWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
        for (HWND window : WindowsOf(processId, className))
            if (IsWindowVisible(window))
                return window;
        Sleep(20);
    }
    return nullptr;
}

// Takes client coordinates and sends real mouse input, which goes to whatever lies under the
// cursor. The window is therefore brought to the front first, and the pauses give it time to
// handle each step.
void ClickAt(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    SetForegroundWindow(window);
    SetCursorPos(point.x, point.y);
    Sleep(100);
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input[0], sizeof(INPUT));
    Sleep(80);
    SendInput(1, &input[1], sizeof(INPUT));
    Sleep(80);
}

// Computes a button's centre in client coordinates, ready for ClickAt. The row is centred, with
// 100 by 30 buttons, gaps of 10 and 20 below. In a 400 by 200 client area with two buttons the row
// starts at (400 - 210) / 2 = 95, so index 1 gives x = 95 + 110 + 50 = 255 and y = 200 - 30 - 20 +
// 15 = 165.
POINT MessageBoxButton(HWND box, int index, int buttonCount) {
    RECT client;
    GetClientRect(box, &client);
    const int width = client.right, height = client.bottom;
    const int buttonWidth = 100, buttonHeight = 30;
    const int first = buttonCount == 1   ? (width - buttonWidth) / 2
                      : buttonCount == 2 ? (width - (2 * buttonWidth + 10)) / 2
                                         : (width - 3 * buttonWidth - 20) / 2;
    return {first + index * (buttonWidth + 10) + buttonWidth / 2,
            height - buttonHeight - 20 + buttonHeight / 2};
}

int CountProcesses(const std::wstring& executablePath) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const std::wstring name = executablePath.substr(executablePath.find_last_of(L'\\') + 1);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    // The bare name is compared first, so that only likely processes are opened. The full path
    // then tells this tree's program from a namesake elsewhere.
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, name.c_str()) == 0 &&
            lstrcmpiW(FullImagePath(entry.th32ProcessID).c_str(), executablePath.c_str()) == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

void UpdaterRun::SetUp() {
    ASSERT_TRUE(tree.Put(L"Bin\\Updater.exe", SignedBuild(L"Updater.exe", 1, Signer::Publisher)));
    ASSERT_TRUE(tree.Put(L"Bin\\QOVA.exe", SignedBuild(L"stub-qova.exe", 1, Signer::Publisher)));
    ASSERT_TRUE(tree.Put(L"Bin\\Language\\en_us.txt", kLanguage));
    ASSERT_TRUE(tree.Put(L"Bin\\Config.ini",
                         "[CONFIG]\r\nUpdateServer=http://127.0.0.1:" +
                             std::to_string(server.port()) + "\r\n"));
}

void UpdaterRun::TearDown() {
    if (HasFailure()) {
        // What the updater said, for whoever reads the failure.
        for (const LogFileRecord& record : Log())
            std::printf("  log: %s", record.raw.c_str());
        for (const std::string& start : Starts())
            std::printf("  started: QOVA.exe %s\n", start.c_str());
    }
    // The handle is null when no updater was started. It is ended before the search by path below,
    // so that it can't start further programs meanwhile.
    if (updater.hProcess) {
        TerminateProcess(updater.hProcess, 1);
        WaitForSingleObject(updater.hProcess, 5000);
        CloseHandle(updater.hProcess);
        CloseHandle(updater.hThread);
    }
    for (HANDLE process : started) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    // Programs the updater started (the new copy, the main program) must not outlive the test.
    for (const wchar_t* name : {L"Bin\\New Updater.exe", L"Bin\\QOVA.exe", L"Bin\\Updater.exe"}) {
        const std::wstring path = tree.Path(name);
        // No handles are held for these programs, so they are looked up by path. TerminateProcess
        // returns before the process is gone, hence up to 50 rounds with 100 ms between them.
        for (int round = 0; round < 50 && CountProcesses(path) > 0; ++round) {
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more;
                 more = Process32NextW(snapshot, &entry))
                if (lstrcmpiW(FullImagePath(entry.th32ProcessID).c_str(), path.c_str()) == 0)
                    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
                        TerminateProcess(p, 1);
                        CloseHandle(p);
                    }
            CloseHandle(snapshot);
            Sleep(100);
        }
    }
}

std::string UpdaterRun::RoutePath(const std::wstring& relativePath) const {
    return MakeFileUrl("/files", Narrow(relativePath));
}

// Serves the bytes and records a manifest item whose checksum and size come from those same bytes.
// An updater item goes to the front of the list, others keep the order of the calls. The served
// manifest doesn't change until Publish is called.
void UpdaterRun::Release(const std::wstring& relativePath, const std::string& bytes,
                         bool updater) {
    HttpRoute route;
    route.body = bytes;
    server.SetRoute(RoutePath(relativePath), route);
    ManifestItem item;
    item.path = Narrow(relativePath);
    item.url = Narrow(server.Url(RoutePath(relativePath)));
    item.checksum = Md5Of(bytes);
    item.size = static_cast<long long>(bytes.size());
    item.isUpdater = updater;
    if (updater)
        items.insert(items.begin(), item);
    else
        items.push_back(item);
}

void UpdaterRun::Publish(const std::optional<std::string>& logText) {
    HttpRoute route;
    route.body = WriteManifest(items, logText);
    server.SetRoute("/QOVA/Info.xml", route);
}

// CreateProcessW may write to its command line, so it gets a mutable string.
void UpdaterRun::StartUpdater(const std::wstring& arguments) {
    std::wstring command = L"\"" + tree.Path(L"Bin\\Updater.exe") + L"\"";
    if (!arguments.empty())
        command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Started from another folder: the updater must not depend on the current folder.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               tree.root().c_str(), &startup, &updater));
}

// Reports only that the process ended, whatever its exit code. Programs it started may still be on
// their way, so tests call WaitForStarts afterwards.
bool UpdaterRun::WaitForUpdater(DWORD timeoutMs) {
    if (WaitForSingleObject(updater.hProcess, timeoutMs) == WAIT_OBJECT_0)
        return true;
    TerminateProcess(updater.hProcess, 1);
    return false;
}

// This start writes a line to starts.txt too, so later calls of WaitForStarts must count it.
void UpdaterRun::StartRunningQova() {
    ASSERT_NE(StartOther(tree.Path(L"Bin\\QOVA.exe"), L"--stay"), nullptr);
    ASSERT_TRUE(WaitForStarts(1, 10000));
}

// The returned handle belongs to the started list and is closed in TearDown; callers must not
// close it.
HANDLE UpdaterRun::StartOther(const std::wstring& path, const std::wstring& arguments,
                              DWORD* processId) {
    std::wstring command = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    started.push_back(process.hProcess);
    if (processId)
        *processId = process.dwProcessId;
    return process.hProcess;
}

// Splits at CRLF and keeps empty lines: "\r\n--stay\r\n" gives "" and "--stay". A last line
// without CRLF still counts.
std::vector<std::string> UpdaterRun::Starts() const {
    std::vector<std::string> lines;
    const std::string text = tree.Read(L"Bin\\starts.txt");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The count covers the whole test, not the latest run: after one recorded start, waiting for the
// next one takes a count of 2.
bool UpdaterRun::WaitForStarts(size_t count, DWORD timeoutMs) const {
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
        if (Starts().size() >= count)
            return true;
        Sleep(20);
    }
    return false;
}

// A file that isn't installed gives an empty string instead of a checksum.
std::string UpdaterRun::InstalledMd5(const std::wstring& relativePath) const {
    return tree.Exists(relativePath) ? Md5Of(tree.Read(relativePath)) : std::string();
}
