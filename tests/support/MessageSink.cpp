/*
 * Runs a message-only window on its own thread and keeps a copy of each worker message that
 * reaches it. WindowProc finds the sink through the window's user data and passes worker messages
 * to Record, which calls the arrival hook, copies what the message points to, stores it, wakes
 * waiters and calls the hook. The hooks, the flag and the message list are shared with the test's
 * threads under one mutex, which is not held while a hook runs. RunCheckWorker drives a whole
 * check on top of this.
 */
#include "tests/support/MessageSink.h"

#include "update/check/UpdateCheckThread.h"

#include <gtest/gtest.h>

#include <future>

namespace {

const wchar_t kClassName[] = L"UpdaterTestMessageSink";

// The messages whose wParam Record reads as a pointer to a vector of UpdateFileEntry. An id added
// here without such a payload would make Record read foreign memory. WM_CHECK_UPDATE_REMOVE_FILES
// stays out because its list holds UpdateRemoval.
bool CarriesFiles(UINT id) {
    switch (id) {
    case WM_CHECK_UPDATE_NEW_FILES:
    case WM_CHECK_UPDATE_TEMP_FILES:
    case WM_REPLACE_FILES_ERROR:
    case WM_REPLACE_FILES_FINISH:
    case WM_DOWNLOAD_FILES_ERROR:
    case WM_DOWNLOAD_FILES_FINISH:
        return true;
    default:
        return false;
    }
}

bool IsWorkerMessage(UINT id) {
    return CarriesFiles(id) || id == WM_DOWNLOAD_FILES_PROGRESS || id == WM_CHECK_UPDATE_FINISH ||
           id == WM_DOWNLOAD_FILES_UPDATER || id == WM_CHECK_UPDATE_REMOVE_FILES;
}

} // namespace

MessageSink::MessageSink() {
    std::promise<HWND> created;
    auto result = created.get_future();
    // A window belongs to the thread that creates it, and only that thread can fetch its messages,
    // so creation and message loop both happen here.
    thread_ = std::thread([this, &created] {
        static std::once_flag registered;
        // The class is registered once for the process; later sinks share it, and each window
        // finds its own sink through its user data.
        std::call_once(registered, [] {
            WNDCLASSW type{};
            type.lpfnWndProc = &MessageSink::WindowProc;
            type.hInstance = GetModuleHandleW(nullptr);
            type.lpszClassName = kClassName;
            RegisterClassW(&type);
        });
        HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), this);
        // Set also when creation failed: the constructor waits for this value and would otherwise
        // hang. The window is then null and the thread ends.
        created.set_value(window);
        if (!window)
            return;
        MSG message;
        // Messages sent from other threads are handed to WindowProc inside GetMessageW; only
        // posted ones come out of it. Zero (WM_QUIT) and -1 (an error) both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    });
    window_ = result.get();
}

MessageSink::~MessageSink() {
    // Only the owning thread may destroy a window, so it is asked by a posted message: WM_CLOSE
    // leads to WM_DESTROY, that to WM_QUIT, and the loop ends. Without a window the thread has
    // already returned and join is enough.
    if (window_)
        PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

LRESULT CALLBACK MessageSink::WindowProc(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    // The `this` given to CreateWindowExW arrives here. The message then goes on to
    // DefWindowProcW, whose result lets the creation continue. Messages before this one find no
    // sink and take the default path.
    if (id == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* sink = reinterpret_cast<MessageSink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (sink && IsWorkerMessage(id)) {
        sink->Record(id, wParam, lParam);
        return 0;
    }
    if (id == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, id, wParam, lParam);
}

void MessageSink::Record(UINT id, WPARAM wParam, LPARAM lParam) {
    // The hook is copied under the lock and called outside it, so it may call the sink's own
    // methods without a deadlock.
    std::function<void(UINT)> arrival;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrival = arrivalHook_;
    }
    if (arrival)
        arrival(id);
    SinkMessage message;
    message.id = id;
    message.wParam = wParam;
    message.lParam = lParam;
    message.sent = InSendMessage() != FALSE;
    if (CarriesFiles(id) && wParam) {
        message.hasFiles = true;
        message.files = *reinterpret_cast<const std::vector<UpdateFileEntry>*>(wParam);
    }
    if (id == WM_CHECK_UPDATE_REMOVE_FILES && wParam)
        message.removals = *reinterpret_cast<const std::vector<UpdateRemoval>*>(wParam);
    std::function<void(const SinkMessage&)> hook;
    const SinkMessage* recorded = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The arriving value is noted before the flag is overwritten. Writing through the pointer
        // works because the sender still waits; without a hand-off the flag is left as it came.
        if (id == WM_DOWNLOAD_FILES_UPDATER && wParam) {
            int* flag = reinterpret_cast<int*>(wParam);
            message.handOffFlag = *flag;
            if (handOff_)
                *flag = 1;
        }
        hook = hook_;
        // Moved, not copied: the sink holds one copy of a list, as the update window does.
        messages_.push_back(std::move(message));
        recorded = &messages_.back();
    }
    // Waiters are woken before the hook runs, so a test can see the message while a blocking hook
    // still holds the sender.
    changed_.notify_all();
    if (hook)
        hook(*recorded);
}

void MessageSink::SetHandOff(bool handOff) {
    std::lock_guard<std::mutex> lock(mutex_);
    handOff_ = handOff;
}

void MessageSink::SetHook(std::function<void(const SinkMessage&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void MessageSink::SetArrivalHook(std::function<void(UINT)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivalHook_ = std::move(hook);
}

std::vector<SinkMessage> MessageSink::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {messages_.begin(), messages_.end()};
}

std::vector<UINT> MessageSink::Ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<UINT> ids;
    for (const SinkMessage& message : messages_)
        ids.push_back(message.id);
    return ids;
}

int MessageSink::Count(UINT id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const SinkMessage& message : messages_)
        count += message.id == id;
    return count;
}

// Messages recorded before the call count too, back to the last Clear. On a timeout the result is
// that of a final count.
bool MessageSink::WaitFor(UINT id, DWORD timeoutMs, int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const SinkMessage& message : messages_)
            seen += message.id == id;
        return seen >= count;
    });
}

void MessageSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

std::vector<SinkMessage> RunCheckWorker(MessageSink& sink, CUpdateCheckThread* worker,
                                        DWORD timeoutMs) {
    // A finish message left from an earlier run would end the wait below at once.
    sink.Clear();
    worker->window = sink.window();
    // The window is set before this, as the worker may send as soon as it runs. The pointer is not
    // used afterwards, since the worker deletes itself.
    EXPECT_TRUE(worker->Resume());
    EXPECT_TRUE(sink.WaitFor(WM_CHECK_UPDATE_FINISH, timeoutMs));
    return sink.Messages();
}

// The result points into the caller's vector and lasts no longer than its elements; a temporary
// vector must not be passed if the result is kept.
const SinkMessage* FindMessage(const std::vector<SinkMessage>& messages, UINT id) {
    for (const SinkMessage& message : messages)
        if (message.id == id)
            return &message;
    return nullptr;
}

std::vector<std::wstring> RelativePaths(const SinkMessage* message) {
    std::vector<std::wstring> paths;
    if (message)
        for (const UpdateFileEntry& entry : message->files)
            paths.push_back(entry.relativePath);
    return paths;
}
