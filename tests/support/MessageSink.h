#pragma once
// A hidden window on a thread of its own that stands in for the update window: it records every
// worker message it receives and, while the sender waits in its synchronous send, copies the
// list that the message points to. Its handler returns 0, as the update window's does.

#include "update/UpdateTypes.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SinkMessage {
    UINT id = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool hasFiles = false;               // the message carries a list of entries
    std::vector<UpdateFileEntry> files;  // copied while the sender waited
    std::vector<UpdateRemoval> removals; // WM_CHECK_UPDATE_REMOVE_FILES: its list, copied too
    int handOffFlag = 0;                 // WM_DOWNLOAD_FILES_UPDATER: the flag as it arrived
    bool sent = false;                   // sent from another thread, not posted
};

class MessageSink {
public:
    MessageSink();
    ~MessageSink();
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    HWND window() const { return window_; }

    // Answers WM_DOWNLOAD_FILES_UPDATER by setting the hand-off flag to 1.
    void SetHandOff(bool handOff);
    // Called on the sink's thread for every message once it is recorded, before the sender's
    // send returns: a hook that blocks holds the sender (a test can look at a held worker). It is
    // given the recorded message, valid until Clear.
    void SetHook(std::function<void(const SinkMessage&)> hook);
    // Called on the sink's thread as a message arrives, before its list is copied (a test that
    // used up the address space gives it back here).
    void SetArrivalHook(std::function<void(UINT id)> hook);

    std::vector<SinkMessage> Messages() const;
    std::vector<UINT> Ids() const;
    int Count(UINT id) const;
    // Waits until `count` messages with this id have been recorded.
    bool WaitFor(UINT id, DWORD timeoutMs, int count = 1) const;
    void Clear();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT id, WPARAM wParam, LPARAM lParam);
    void Record(UINT id, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // A deque: the message a hook is given stays in place while others arrive.
    std::deque<SinkMessage> messages_;
    std::function<void(const SinkMessage&)> hook_;
    std::function<void(UINT)> arrivalHook_;
    bool handOff_ = false;
};

class CUpdateCheckThread;

// Starts a check worker made and set up by the caller (it deletes itself), as the update window
// does, sending to the sink, and returns the messages it sent once it finished; a test failure
// when it did not finish within the time.
std::vector<SinkMessage> RunCheckWorker(MessageSink& sink, CUpdateCheckThread* worker,
                                        DWORD timeoutMs = 60000);

// The first of the messages with this id, or null.
const SinkMessage* FindMessage(const std::vector<SinkMessage>& messages, UINT id);
// The relative paths of the entries the message carries, in order; none without a message.
std::vector<std::wstring> RelativePaths(const SinkMessage* message);
