/*
 * Checks a thread wrapper by starting small workers and watching from the test's thread what they
 * do. Each worker reports through a Witness, which the test keeps on its own stack so that the
 * results can still be read once the worker object is gone. A worker is created, resumed once, and
 * then either destroys itself or is deleted by the test; the waits on events and thread handles
 * put the two threads' steps in order.
 */
#include "update/Thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

// What a worker saw; outlives the worker.
struct Witness {
    std::atomic<int> runs{0};
    std::atomic<DWORD> runThread{0};
    std::atomic<DWORD> destroyThread{0};
    // Manual-reset events stay signalled once set, so a wait that begins after the worker has
    // signalled still succeeds.
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts signalled, so Run passes straight through unless a test resets it before resuming the
    // worker.
    HANDLE release = CreateEventW(nullptr, TRUE, TRUE, nullptr); // Run waits for it
    ~Witness() {
        CloseHandle(ran);
        CloseHandle(destroyed);
        CloseHandle(release);
    }
};

template <bool DeletesItself>
class CTestWorker : public CThreadImpl<CTestWorker<DeletesItself>, CThreadT<1>> {
public:
    static constexpr bool kDeletesItself = DeletesItself;
    explicit CTestWorker(Witness& witness) : witness_(witness) {}
    virtual ~CTestWorker() {
        // Stored before the event is set, so whoever wakes on destroyed reads the final thread id.
        witness_.destroyThread = GetCurrentThreadId();
        SetEvent(witness_.destroyed);
    }
    void Run() {
        // The reference is copied to the stack first, because reading witness_ later would go
        // through an object that may be gone.
        Witness& witness = witness_;
        ++witness.runs;
        witness.runThread = GetCurrentThreadId();
        SetEvent(witness.ran);
        // The owner may already have destroyed this object: only the witness is used now.
        WaitForSingleObject(witness.release, INFINITE);
    }

private:
    Witness& witness_;
};

using CSelfDeletingWorker = CTestWorker<true>;
using COwnedWorker = CTestWorker<false>;

TEST(ThreadWrapper, WorkerDoesNothingUntilResumed) {
    Witness witness;
    auto* worker = new COwnedWorker(witness);
    ASSERT_NE(worker->GetThreadHandle(), nullptr);
    EXPECT_NE(worker->GetThreadId(), 0u);
    EXPECT_EQ(WaitForSingleObject(witness.ran, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(witness.runs, 0);

    ASSERT_TRUE(worker->Resume());
    ASSERT_EQ(WaitForSingleObject(witness.ran, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(worker->GetThreadHandle(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(witness.runs, 1);
    EXPECT_EQ(witness.runThread.load(), worker->GetThreadId());
    // Starts at 1 so that the 0 expected below can only come from the call.
    DWORD exitCode = 1;
    ASSERT_TRUE(GetExitCodeThread(worker->GetThreadHandle(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    delete worker;
}

TEST(ThreadWrapper, SelfDeletingWorkerIsGoneAfterItsRoutine) {
    Witness witness;
    auto* worker = new CSelfDeletingWorker(witness);
    const DWORD threadId = worker->GetThreadId();
    HANDLE thread = nullptr;
    // Duplicated before Resume, since afterwards the worker may vanish at any moment, and its
    // handle with it.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker->GetThreadHandle(), GetCurrentProcess(),
                                &thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(worker->Resume());
    // The worker must not be touched from here on.
    ASSERT_EQ(WaitForSingleObject(witness.destroyed, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(witness.destroyThread.load(), threadId);
    EXPECT_EQ(witness.runs, 1);
    // The destroyed event is set from inside the destructor, with the thread still running; its
    // exit code is final only once the thread has ended.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(thread);
}

TEST(ThreadWrapper, OwnedWorkerOutlivesItsThreadAndIsNeverWaitedFor) {
    Witness witness;
    auto* worker = new COwnedWorker(witness);
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker->GetThreadHandle(), GetCurrentProcess(),
                                &thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(worker->Resume());
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(witness.destroyed, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(thread);
    delete worker;
    EXPECT_EQ(witness.destroyThread.load(), GetCurrentThreadId());

    // Destroyed while its thread still runs: the destructor neither waits nor ends the thread,
    // and closes the handle it held.
    Witness busy;
    ResetEvent(busy.release);
    auto* running = new COwnedWorker(busy);
    HANDLE own = running->GetThreadHandle();
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(running->Resume());
    // Once ran is set, Run has already copied its reference, so deleting the worker no longer
    // affects it.
    ASSERT_EQ(WaitForSingleObject(busy.ran, 5000), WAIT_OBJECT_0);
    delete running;
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(own, &flags));
    EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(busy.release);
    // The thread must end before busy goes out of scope, because Run is still waiting on its
    // release event.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

} // namespace
