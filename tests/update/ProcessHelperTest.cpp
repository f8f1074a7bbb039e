#include "update/install/ProcessHelper.h"

#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>

namespace {

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::wstring OwnPath() {
    wchar_t self[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, size);
}

TEST(GetFileNameFromPath, NameAndExtensionOfAnyPath) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Apps\\IM\\Bin\\QOVA.exe", L"QOVA.exe"},
        {L"C:\\Apps\\IM\\Bin\\..\\Bin\\New Updater.exe", L"New Updater.exe"},
        {L"C:/Apps/IM/Bin/QOVA.exe", L"QOVA.exe"},
        {L"C:QOVA.exe", L"QOVA.exe"},
        {L"QOVA.exe", L"QOVA.exe"},
        {L"C:\\Apps\\tools.exe.d\\helper", L"helper"},
        {L"C:\\Apps\\archive.tar.gz", L"archive.tar.gz"},
        {L"C:\\Apps\\Bin\\", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << Narrow(c.path);
}

// Only the processes whose executable is the given file end: the same name in another folder
// and another name in the same folder keep running, however the path is written.
TEST(KillProcessByName, EndsOnlyProcessesRunningThatFile) {
    TempDir dir;
    const std::wstring target = dir.path() + L"App\\Bin\\QOVA.exe";
    const struct {
        const char* label;
        std::wstring path;
    } spellings[] = {
        {"as started", target},
        {"upper case", Upper(target)},
        {"through ..", dir.path() + L"App\\Bin\\..\\Bin\\QOVA.exe"},
        {"slashes", dir.path() + L"App/Bin/QOVA.exe"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.label);
        RunningProgram first(target);
        RunningProgram second(target);
        RunningProgram elsewhere(dir.path() + L"Other\\QOVA.exe");
        RunningProgram neighbour(dir.path() + L"App\\Bin\\Helper.exe");
        ASSERT_TRUE(first.started() && second.started() && elsewhere.started() &&
                    neighbour.started());

        EXPECT_TRUE(CProcessHelper().KillProcessByName(spelling.path));
        // The helper waits briefly for what it ended, so they are gone by now.
        EXPECT_TRUE(first.WaitForExit(0));
        EXPECT_TRUE(second.WaitForExit(0));
        EXPECT_TRUE(elsewhere.Running());
        EXPECT_TRUE(neighbour.Running());
        // The file is free again: it can be overwritten at once.
        EXPECT_TRUE(CopyFileW(SleeperExe().c_str(), target.c_str(), FALSE)) << GetLastError();
    }
}

TEST(KillProcessByName, TrueWhenNothingRunsThatFile) {
    TempDir dir;
    RunningProgram other(dir.path() + L"Other\\QOVA.exe");
    ASSERT_TRUE(other.started());
    EXPECT_TRUE(CProcessHelper().KillProcessByName(dir.path() + L"Bin\\QOVA.exe"));
    EXPECT_TRUE(CProcessHelper().KillProcessByName(dir.path() + L"Bin\\Missing.exe"));
    EXPECT_TRUE(other.Running());
}

// Other tests run this very executable at the same time, and the call would end them: it is
// made by a copy of it that nothing else runs, started with the variable set. Were the copy ended
// (with exit code 0), its output would stop before gtest's summary.
TEST(KillProcessByName, NeverEndsTheCallingProcess) {
    if (GetEnvironmentVariableW(L"UPDATER_TEST_KILL_OWN_FILE", nullptr, 0)) {
        EXPECT_TRUE(CProcessHelper().KillProcessByName(OwnPath()));
        EXPECT_TRUE(CProcessHelper().KillProcessByName(Upper(OwnPath())));
        return;
    }
    TempDir dir;
    const std::wstring copy = dir.path() + L"test_update.exe";
    ASSERT_TRUE(CopyFileW(OwnPath().c_str(), copy.c_str(), FALSE)) << GetLastError();
    SetEnvironmentVariableW(L"UPDATER_TEST_KILL_OWN_FILE", L"1");
    const DWORD code =
        RunToEnd(L"\"" + copy + L"\" --gtest_filter=KillProcessByName.NeverEndsTheCallingProcess",
                 60000, dir.path() + L"output.txt");
    SetEnvironmentVariableW(L"UPDATER_TEST_KILL_OWN_FILE", nullptr);
    const std::string output = ReadFileBytes(dir.path() + L"output.txt");
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
