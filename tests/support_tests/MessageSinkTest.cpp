/*
 * Tests a window that stands in for the program's own and records the messages a worker thread
 * sends it. Some messages carry a pointer to the sender's data, valid only until SendMessageW
 * returns, so the sink has to copy the data or write through the pointer while it handles the
 * message. The tests send from a second thread, as a worker does, and read the records from the
 * test thread.
 */
#include "tests/support/MessageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

UpdateFileEntry Entry(const std::wstring& name) {
    UpdateFileEntry entry;
    entry.installedPath = L"C:\\App\\" + name;
    entry.url = L"http://127.0.0.1/" + name;
    entry.relativePath = name;
    entry.tempPath = L"C:\\App\\UpdateTemp\\" + name;
    entry.checksum = "d41d8cd98f00b204e9800998ecf8427e";
    entry.isUpdater = name == L"Bin\\Updater.exe";
    // The size does not fit in 32 bits, so a copy that cuts it short is noticed.
    entry.size = 1234567890123LL;
    return entry;
}

TEST(MessageSink, CopiesTheListWhileTheSenderWaits) {
    MessageSink sink;
    ASSERT_NE(sink.window(), nullptr);
    std::thread worker([&] {
        // The worker's list is gone as soon as the send returns.
        auto list = std::make_unique<std::vector<UpdateFileEntry>>();
        list->push_back(Entry(L"Bin\\QOVA.exe"));
        list->push_back(Entry(L"Bin\\Updater.exe"));
        SendMessageW(sink.window(), WM_CHECK_UPDATE_NEW_FILES, reinterpret_cast<WPARAM>(list.get()),
                     0);
        // The entries are blanked before they are freed, so a sink that had kept the pointer could
        // not pass by reading leftover memory.
        list->assign(2, UpdateFileEntry{});
        list.reset();
        SendMessageW(sink.window(), WM_CHECK_UPDATE_FINISH, 3, 0);
    });
    // Joining first fixes the order of the records: both sent messages are handled before the
    // posted ones are queued.
    worker.join();
    PostMessageW(sink.window(), WM_DOWNLOAD_FILES_PROGRESS, 10, 20);
    PostMessageW(sink.window(), WM_USER + 1, 0, 0); // not a worker message
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_PROGRESS, 5000));

    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(sink.Ids(), (std::vector<UINT>{WM_CHECK_UPDATE_NEW_FILES, WM_CHECK_UPDATE_FINISH,
                                             WM_DOWNLOAD_FILES_PROGRESS}));
    // The list is freed by now, so whatever is read here comes from the sink's copy.
    ASSERT_TRUE(messages[0].hasFiles);
    ASSERT_EQ(messages[0].files.size(), 2u);
    const UpdateFileEntry& copy = messages[0].files[1];
    EXPECT_EQ(copy.installedPath, L"C:\\App\\Bin\\Updater.exe");
    EXPECT_EQ(copy.url, L"http://127.0.0.1/Bin\\Updater.exe");
    EXPECT_EQ(copy.relativePath, L"Bin\\Updater.exe");
    EXPECT_EQ(copy.tempPath, L"C:\\App\\UpdateTemp\\Bin\\Updater.exe");
    EXPECT_EQ(copy.checksum, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(copy.isUpdater, 1);
    EXPECT_EQ(copy.size, 1234567890123LL);
    // A message sent by the worker is told apart from one that was posted, as the third was.
    EXPECT_TRUE(messages[0].sent);
    EXPECT_FALSE(messages[1].hasFiles);
    EXPECT_EQ(messages[1].wParam, 3u);
    EXPECT_FALSE(messages[2].sent);
    EXPECT_EQ(messages[2].lParam, 20);
    EXPECT_EQ(sink.Count(WM_CHECK_UPDATE_FINISH), 1);

    sink.Clear();
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_FALSE(sink.WaitFor(WM_CHECK_UPDATE_FINISH, 100));
}

TEST(MessageSink, SetsTheHandOffFlagOnlyWhenToldTo) {
    MessageSink sink;
    int flag = 0;
    std::thread([&] {
        // The flag's address travels in wParam; the sink answers by writing to it before the send
        // returns.
        SendMessageW(sink.window(), WM_DOWNLOAD_FILES_UPDATER, reinterpret_cast<WPARAM>(&flag), 0);
    }).join();
    EXPECT_EQ(flag, 0);

    sink.SetHandOff(true);
    std::thread([&] {
        SendMessageW(sink.window(), WM_DOWNLOAD_FILES_UPDATER, reinterpret_cast<WPARAM>(&flag), 0);
    }).join();
    EXPECT_EQ(flag, 1);
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The record holds the value from before the sink wrote its answer, so it is 0 although the
    // flag is now 1.
    EXPECT_EQ(messages[1].handOffFlag, 0); // as it arrived
}

TEST(MessageSink, HookRunsOnTheSinkThreadWhileTheSenderIsHeld) {
    MessageSink sink;
    // A manual-reset event, not yet set: the hook blocks on it, and the sender with it, for at
    // most 10 seconds.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> hookThread{0};
    sink.SetHook([&](const SinkMessage& message) {
        if (message.id == WM_DOWNLOAD_FILES_PROGRESS) {
            hookThread = GetCurrentThreadId();
            WaitForSingleObject(release, 10000);
        }
    });
    std::atomic<bool> sendReturned{false};
    std::thread worker([&] {
        SendMessageW(sink.window(), WM_DOWNLOAD_FILES_PROGRESS, 512, 1024);
        sendReturned = true;
    });
    // This succeeds while the hook is still blocked, so a message has to be recorded before its
    // hook runs.
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_PROGRESS, 5000));
    Sleep(100);
    EXPECT_FALSE(sendReturned);
    // A window belongs to the thread that created it, and messages sent to it are handled there.
    EXPECT_EQ(hookThread.load(), GetWindowThreadProcessId(sink.window(), nullptr));
    // Must come before the join, since the worker can't end while the hook holds its send.
    SetEvent(release);
    worker.join();
    EXPECT_TRUE(sendReturned);
    CloseHandle(release);
}

} // namespace
