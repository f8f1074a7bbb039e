#include "update/install/InstallLock.h"

#include "tests/support/InstallTree.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <memory>
#include <thread>

namespace {

TEST(InstallLock, OneNameForEverySpellingOfAFolder) {
    InstallTree tree;
    InstallTree other;
    const std::wstring root = tree.root();  // with its trailing backslash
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
}

// The mutex belongs to a thread: the holders here are threads of their own.
TEST(InstallLock, HeldUntilLetGoOrAbandoned) {
    InstallTree tree;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        CInstallLock lock(tree.root(), 0);
        EXPECT_EQ(lock.state(), CInstallLock::Held);
        SetEvent(held);
        WaitForSingleObject(letGo, 10000);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(CInstallLock(tree.bin() + L"..\\", 0).state(), CInstallLock::Busy);
    EXPECT_EQ(CInstallLock(tree.root(), 200).state(), CInstallLock::Busy);
    {
        // Another install is not held up.
        InstallTree other;
        EXPECT_EQ(CInstallLock(other.root(), 0).state(), CInstallLock::Held);
    }
    // A waiter gets it as soon as the holder lets go.
    std::thread release([&] {
        Sleep(300);
        SetEvent(letGo);
    });
    EXPECT_EQ(CInstallLock(tree.root(), 10000).state(), CInstallLock::Held);
    holder.join();
    release.join();

    // A holder that ends without letting go (its process died) abandons it.
    std::thread dies([&] { new CInstallLock(tree.root(), 0); });
    dies.join();
    EXPECT_EQ(CInstallLock(tree.root(), 1000).state(), CInstallLock::Held);
    CloseHandle(held);
    CloseHandle(letGo);
}

} // namespace
