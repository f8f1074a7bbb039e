#include "update/install/InstallLock.h"

#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"
#include "update/manifest/PathRule.h"
#include "update/manifest/OwnFiles.h"
#include "tests/support/RunningProgram.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

const wchar_t kRecord[] = L"Bin\\UpdaterLock.dat";

// The install folder as a command-line argument: quoted, without the trailing backslash that
// would escape the closing quote.
std::wstring InstallArgument(const InstallTree& tree) {
    const std::wstring root = tree.root();
    return L"\"" + root.substr(0, root.size() - 1) + L"\"";
}

// A copy of the lock holder at `relative` in the install, holding its lock as the updater does
// ("lock") or only its mutex ("squat").
std::unique_ptr<RunningProgram> Hold(const InstallTree& tree, const std::wstring& relative,
                                     const wchar_t* mode) {
    return std::make_unique<RunningProgram>(tree.Path(relative), LockHolderExe(), 60000,
                                            std::wstring(mode) + L" " + InstallArgument(tree));
}

std::optional<DWORD> Record(const InstallTree& tree) {
    return ReadLockRecord(tree.root());
}

TEST(InstallLock, OneNameForEverySpellingOfAFolder) {
    InstallTree tree;
    InstallTree other;
    const std::wstring root = tree.root(); // with its trailing backslash
    std::wstring lower = root;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    const std::wstring name = CInstallLock::NameFor(root);
    EXPECT_EQ(name.rfind(L"Global\\", 0), 0u);
    EXPECT_LT(name.size(), 260u);
    for (const std::wstring& spelling :
         {tree.bin() + L"..\\", lower, root.substr(0, root.size() - 1), tree.bin() + L"..\\\\"})
        EXPECT_EQ(CInstallLock::NameFor(spelling), name) << Narrow(spelling);
    wchar_t shortForm[MAX_PATH];
    if (GetShortPathNameW(root.c_str(), shortForm, MAX_PATH)) {
        EXPECT_EQ(CInstallLock::NameFor(shortForm), name) << Narrow(shortForm);
    }
    EXPECT_NE(CInstallLock::NameFor(other.root()), name);
    EXPECT_NE(CInstallLock::NameFor(tree.bin()), name);
    EXPECT_EQ(CInstallLock::RecordFor(root), tree.Path(kRecord));
    EXPECT_EQ(CInstallLock::RecordFor(root.substr(0, root.size() - 1)), tree.Path(kRecord));
}

// The record is read from a file in Bin\ that anything may have put there.
// The path rule keeps its own copy of the record's name, to stay free of Windows headers; no
// manifest may name the file the lock writes.
TEST(InstallLock, ThePathRuleRefusesTheRecord) {
    EXPECT_EQ(Narrow(kLockRecordPath), kInstallLockRecordPath);
    EXPECT_NE(PathRuleViolation(Narrow(kLockRecordPath)), nullptr);
}

TEST(InstallLock, RecordTextIsReadStrictly) {
    for (DWORD id : {1ul, 4ul, 1234ul, 65536ul, 4294967295ul}) {
        EXPECT_EQ(ParseLockRecord(FormatLockRecord(id)), std::optional<DWORD>(id)) << id;
    }
    EXPECT_EQ(FormatLockRecord(1234), "1234\r\n");
    const std::string refused[] = {
        "",
        "\r\n",
        "0\r\n",
        "01234\r\n",
        "1234",
        "1234\n",
        "1234\r",
        "1234\n\r",
        "1234\r\n\r\n",
        "1234\r\nx",
        " 1234\r\n",
        "1234 \r\n",
        "+1234\r\n",
        "-1\r\n",
        "12a4\r\n",
        "0x10\r\n",
        "4294967296\r\n",
        "18446744073709551617\r\n",
        "99999999999\r\n",
        std::string("12\0"
                    "34\r\n",
                    7),
        "\xEF\xBB\xBF"
        "1234\r\n",
        "\xFF\xFE"
        "1\0\r\0\n\0",
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(ParseLockRecord(text), std::nullopt) << testing::PrintToString(text);
    }

    InstallTree tree;
    EXPECT_EQ(Record(tree), std::nullopt); // none
    ASSERT_TRUE(tree.Put(kRecord, "1234\r\n"));
    EXPECT_EQ(Record(tree), std::optional<DWORD>(1234));
    // A record followed by more: only the first bytes are read, and they are not a record.
    ASSERT_TRUE(tree.Put(kRecord, "1234\r\n" + std::string(1 << 20, '7')));
    EXPECT_EQ(Record(tree), std::nullopt);
    ASSERT_TRUE(tree.Put(kRecord, ""));
    EXPECT_EQ(Record(tree), std::nullopt);
    ASSERT_TRUE(DeleteFileW(tree.Path(kRecord).c_str()));
    ASSERT_TRUE(CreateDirectoryW(tree.Path(kRecord).c_str(), nullptr));
    EXPECT_EQ(Record(tree), std::nullopt);
}

TEST(InstallLock, WhichProcessesAreUpdatersOfTheInstall) {
    InstallTree tree;
    InstallTree other;
    RunningProgram updater(tree.Path(L"Bin\\Updater.exe"));
    RunningProgram handOff(tree.Path(L"Bin\\New Updater.exe"));
    RunningProgram mainProgram(tree.Path(L"Bin\\QOVA.exe"));
    RunningProgram besideBin(tree.Path(L"Updater.exe"));
    RunningProgram below(tree.Path(L"Bin\\Sub\\Updater.exe"));
    RunningProgram otherUpdater(other.Path(L"Bin\\Updater.exe"));
    RunningProgram ended(tree.Path(L"Bin\\Updater.exe"), 0);
    for (const RunningProgram* program :
         {&updater, &handOff, &mainProgram, &besideBin, &below, &otherUpdater})
        ASSERT_TRUE(program->started());
    // Its handle stays open here, so its id names no other process.
    ASSERT_TRUE(ended.WaitForExit(10000));

    const std::wstring root = tree.root();
    std::wstring upper = root;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    for (const std::wstring& install :
         {root, tree.bin() + L"..\\", upper, root.substr(0, root.size() - 1)}) {
        SCOPED_TRACE(Narrow(install));
        EXPECT_TRUE(IsUpdaterOfInstall(updater.id(), install));
        EXPECT_TRUE(IsUpdaterOfInstall(handOff.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(mainProgram.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(besideBin.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(below.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(otherUpdater.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(ended.id(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(GetCurrentProcessId(), install));
        EXPECT_FALSE(IsUpdaterOfInstall(0, install));
    }
    EXPECT_TRUE(IsUpdaterOfInstall(otherUpdater.id(), other.root()));
    EXPECT_FALSE(IsUpdaterOfInstall(updater.id(), other.root()));

    // Started through the short form of its path, it is still the install's updater.
    wchar_t shortForm[MAX_PATH];
    const std::wstring handOffPath = tree.Path(L"Bin\\New Updater.exe");
    if (GetShortPathNameW(handOffPath.c_str(), shortForm, MAX_PATH) && handOffPath != shortForm) {
        RunningProgram viaShortName(shortForm);
        ASSERT_TRUE(viaShortName.started());
        EXPECT_TRUE(IsUpdaterOfInstall(viaShortName.id(), root)) << Narrow(shortForm);
    }
}

// A run of the install holds the lock: as Bin\Updater.exe, or as the hand-off copy.
TEST(InstallLock, RunOfTheInstallIsTakenForARun) {
    for (const wchar_t* program : {L"Bin\\Updater.exe", L"Bin\\New Updater.exe"}) {
        SCOPED_TRACE(Narrow(program));
        InstallTree tree;
        std::unique_ptr<RunningProgram> holder = Hold(tree, program, L"lock");
        ASSERT_TRUE(holder->started());
        EXPECT_EQ(Record(tree), std::optional<DWORD>(holder->id()));
        EXPECT_EQ(CInstallLock(tree.root(), 0).state(), CInstallLock::Busy);
        EXPECT_EQ(CInstallLock(tree.bin() + L"..\\", 300).state(), CInstallLock::Busy);

        // No one else writes the record while the run holds it, a manifest entry's copy neither.
        UniqueFileHandle writer(CreateFileW(tree.Path(kRecord).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer);
        ASSERT_TRUE(tree.Put(L"Data\\forged.dat", "4\r\n"));
        EXPECT_FALSE(
            CopyFileW(tree.Path(L"Data\\forged.dat").c_str(), tree.Path(kRecord).c_str(), FALSE));
        EXPECT_FALSE(DeleteFileW(tree.Path(kRecord).c_str()));
        EXPECT_EQ(Record(tree), std::optional<DWORD>(holder->id()));

        // Killed, it leaves neither the lock (abandoned) nor its record.
        holder.reset();
        EXPECT_FALSE(tree.Exists(kRecord));
        const CInstallLock next(tree.root(), 5000);
        EXPECT_EQ(next.state(), CInstallLock::Held);
        EXPECT_EQ(next.recordError(), 0u);
        EXPECT_EQ(Record(tree), std::optional<DWORD>(GetCurrentProcessId()));
    }
}

// Whatever holds the mutex without being a living updater of this install that recorded
// itself: each row is judged at the same time, so the rows share one grace period.
TEST(InstallLock, AnythingElseHoldingItIsTakenForAnother) {
    InstallTree other;
    RunningProgram otherUpdater(other.Path(L"Bin\\Updater.exe"));
    ASSERT_TRUE(otherUpdater.started());

    struct Row {
        const char* what;
        // The record's text, or nothing to leave none; it may start programs that the row keeps.
        std::function<std::optional<std::string>(Row&)> record;
        const wchar_t* holder = L"Bin\\QOVA.exe";
        const wchar_t* mode = L"squat";
        InstallTree tree;
        std::unique_ptr<RunningProgram> holding;
        std::vector<std::unique_ptr<RunningProgram>> programs;
        CInstallLock::State state = CInstallLock::Held;
    };
    const auto none = [](Row&) { return std::optional<std::string>(); };
    const auto text = [](std::string bytes) {
        return [bytes](Row&) { return std::optional<std::string>(bytes); };
    };
    const auto naming = [](const wchar_t* program, DWORD lifetimeMs) {
        return [=](Row& row) {
            row.programs.push_back(
                std::make_unique<RunningProgram>(row.tree.Path(program), lifetimeMs));
            if (lifetimeMs == 0)
                row.programs.back()->WaitForExit(10000);
            return std::optional<std::string>(FormatLockRecord(row.programs.back()->id()));
        };
    };
    std::vector<std::unique_ptr<Row>> rows;
    auto add = [&](const char* what, std::function<std::optional<std::string>(Row&)> record,
                   const wchar_t* holder = L"Bin\\QOVA.exe", const wchar_t* mode = L"squat") {
        rows.push_back(std::make_unique<Row>());
        rows.back()->what = what;
        rows.back()->record = std::move(record);
        rows.back()->holder = holder;
        rows.back()->mode = mode;
    };
    add("the mutex held, no record", none);
    add("the mutex held by a program at the updater's path that never records itself", none,
        L"Bin\\Updater.exe");
    add("the lock's own code run from another program of the install", none, L"Bin\\QOVA.exe",
        L"lock");
    add("the lock's own code run from an updater outside Bin", none, L"Updater.exe", L"lock");
    // Left by a run that has ended; its id now names no running process, or another program.
    // The ended process's handle stays open, so its id is not given to another meanwhile.
    add("a record of an updater that has ended", naming(L"Bin\\Updater.exe", 0));
    add("a record naming a running program that is no updater", naming(L"Bin\\Other.exe", 60000));
    add("a record naming the updater of another install",
        [&](Row&) { return std::optional<std::string>(FormatLockRecord(otherUpdater.id())); });
    add("a record naming the process that asks", text(FormatLockRecord(GetCurrentProcessId())));
    add("a record of process id 0", text("0\r\n"));
    add("a record that is not one", text("\x01zz"));
    add("a large record", text(std::string(1 << 16, '9')));
    for (const std::unique_ptr<Row>& row : rows) {
        SCOPED_TRACE(row->what);
        row->holding = Hold(row->tree, row->holder, row->mode);
        ASSERT_TRUE(row->holding->started());
        if (const std::optional<std::string> record = row->record(*row)) {
            ASSERT_TRUE(row->tree.Put(kRecord, *record));
        }
    }

    // A thread of this very process: its record names the process that asks.
    add("a holder in the process that asks", none);
    Row& inProcessRow = *rows.back();
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread inProcess([&] {
        CInstallLock lock(inProcessRow.tree.root(), 0);
        SetEvent(held);
        WaitForSingleObject(letGo, 60000);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Record(inProcessRow.tree), std::optional<DWORD>(GetCurrentProcessId()));

    std::vector<std::thread> judges;
    for (const std::unique_ptr<Row>& row : rows)
        judges.emplace_back([&row] { row->state = CInstallLock(row->tree.root(), 0).state(); });
    // The hand-off copy's wait is cut short too: what holds the lock is no run that will start
    // the main program when it ends.
    InstallTree waited;
    std::unique_ptr<RunningProgram> squatter = Hold(waited, L"Bin\\QOVA.exe", L"squat");
    ASSERT_TRUE(squatter->started());
    const DWORD start = GetTickCount();
    EXPECT_EQ(CInstallLock(waited.root(), 60000).state(), CInstallLock::HeldByAnother);
    EXPECT_LT(GetTickCount() - start, 60000u);
    for (std::thread& judge : judges)
        judge.join();
    SetEvent(letGo);
    inProcess.join();
    CloseHandle(held);
    CloseHandle(letGo);
    for (const std::unique_ptr<Row>& row : rows)
        EXPECT_EQ(row->state, CInstallLock::HeldByAnother) << row->what;
}

// A holder that has the mutex but has not yet written its record, or whose record is still
// the last run's, is given time to write it.
TEST(InstallLock, RecordWrittenLateIsWaitedFor) {
    for (bool staleFirst : {false, true}) {
        SCOPED_TRACE(staleFirst ? "a stale record first" : "no record first");
        InstallTree tree;
        std::unique_ptr<RunningProgram> holder = Hold(tree, L"Bin\\Updater.exe", L"squat");
        ASSERT_TRUE(holder->started());
        if (staleFirst) {
            ASSERT_TRUE(tree.Put(kRecord, FormatLockRecord(GetCurrentProcessId())));
        }
        std::thread late([&] {
            Sleep(CInstallLock::kRecordGraceMs / 4);
            tree.Put(kRecord, FormatLockRecord(holder->id()));
        });
        EXPECT_EQ(CInstallLock(tree.root(), 0).state(), CInstallLock::Busy);
        late.join();
    }
}

// A record left by a run that ended can name the very start that reads it, under a reused id:
// the start is no holder, though it runs as the install's Bin\Updater.exe.
TEST(InstallLock, RecordNamingTheStartItselfIsNotBelieved) {
    InstallTree tree;
    std::unique_ptr<RunningProgram> squatter = Hold(tree, L"Bin\\QOVA.exe", L"squat");
    ASSERT_TRUE(squatter->started());
    const std::wstring path = tree.Path(L"Bin\\Updater.exe");
    ASSERT_TRUE(CopyFileW(LockHolderExe().c_str(), path.c_str(), FALSE));
    for (bool namesItself : {true, false}) {
        SCOPED_TRACE(namesItself ? "the record names the start" : "the record names a run");
        std::wstring command = L"\"" + path + L"\" check " + InstallArgument(tree) + L" 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                   &info));
        UniqueKernelHandle process(info.hProcess), thread(info.hThread);
        // The control: a run of the install, other than the start, named by the record.
        RunningProgram run(tree.Path(L"Bin\\New Updater.exe"));
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(tree.Put(kRecord, FormatLockRecord(namesItself ? info.dwProcessId : run.id())));
        ResumeThread(info.hThread);
        ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        EXPECT_EQ(code, namesItself ? static_cast<DWORD>(CInstallLock::HeldByAnother)
                                    : static_cast<DWORD>(CInstallLock::Busy));
    }
}

// The mutex belongs to a thread: the holders here are threads of their own.
TEST(InstallLock, HeldUntilLetGoOrAbandoned) {
    InstallTree tree;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        CInstallLock lock(tree.root(), 0);
        EXPECT_EQ(lock.state(), CInstallLock::Held);
        EXPECT_EQ(lock.recordError(), 0u);
        SetEvent(held);
        WaitForSingleObject(letGo, 10000);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Record(tree), std::optional<DWORD>(GetCurrentProcessId()));
    {
        // Another install is not held up.
        InstallTree other;
        EXPECT_EQ(CInstallLock(other.root(), 0).state(), CInstallLock::Held);
        EXPECT_FALSE(other.Exists(kRecord)); // let go again
    }
    // A waiter gets it as soon as the holder lets go, and the record is then its own.
    std::thread release([&] {
        Sleep(300);
        SetEvent(letGo);
    });
    {
        const CInstallLock next(tree.root(), 10000);
        EXPECT_EQ(next.state(), CInstallLock::Held);
        EXPECT_EQ(next.recordError(), 0u);
        EXPECT_EQ(Record(tree), std::optional<DWORD>(GetCurrentProcessId()));
    }
    holder.join();
    release.join();
    EXPECT_FALSE(tree.Exists(kRecord));

    // A holder that ends without letting go (its process died) abandons it.
    std::thread dies([&] { new CInstallLock(tree.root(), 0); });
    dies.join();
    EXPECT_EQ(CInstallLock(tree.root(), 1000).state(), CInstallLock::Held);
    CloseHandle(held);
    CloseHandle(letGo);
}

// A folder where the record goes: the lock is held all the same, and the failure is told.
TEST(InstallLock, RecordThatCannotBeWrittenIsTold) {
    InstallTree tree;
    ASSERT_TRUE(CreateDirectoryW(tree.Path(kRecord).c_str(), nullptr));
    const CInstallLock lock(tree.root(), 0);
    EXPECT_EQ(lock.state(), CInstallLock::Held);
    EXPECT_NE(lock.recordError(), 0u);
}

} // namespace
