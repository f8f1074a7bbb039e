#pragma once
// The thread wrapper of every worker. A worker class W derives from CThreadImpl<W, CThreadT<1>>;
// its thread exists, suspended, as soon as the object does and runs W::Run() once when the
// owner resumes it. W states who ends its life:
//     static constexpr bool kDeletesItself = true;   // the thread deletes W after Run()
//     static constexpr bool kDeletesItself = false;  // the owner deletes W
// Threads are never waited for or ended: the object's destruction only closes the handle, and a
// thread still running when the process ends is ended with it.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <type_traits>

template <int N> class CThreadT;

template <> class CThreadT<1> {
public:
    CThreadT(const CThreadT&) = delete;
    CThreadT& operator=(const CThreadT&) = delete;

    virtual HANDLE GetThreadHandle() const { return threadHandle_.get(); }
    DWORD GetThreadId() const { return threadId_; }

    // Lets the suspended thread run; false when there is no thread or it could not be resumed.
    bool Resume() const {
        return threadHandle_ && ResumeThread(threadHandle_.get()) != static_cast<DWORD>(-1);
    }

protected:
    CThreadT() = default;
    // Not virtual here: the worker classes declare their own virtual destructor.
    ~CThreadT() = default;

    void SetThread(HANDLE handle, DWORD id) {
        threadHandle_.reset(handle);
        threadId_ = id;
    }

private:
    UniqueKernelHandle threadHandle_;
    DWORD threadId_ = 0;
};

template <typename T, typename TBase = CThreadT<1>> class CThreadImpl : public TBase {
protected:
    CThreadImpl() {
        // The object is not yet a whole T here; the thread is suspended until the owner has
        // finished building and filling it.
        DWORD id = 0;
        HANDLE handle = CreateThread(nullptr, 0, &CThreadImpl::StartRoutine,
                                     static_cast<CThreadImpl*>(this), CREATE_SUSPENDED, &id);
        this->SetThread(handle, id);
    }
    ~CThreadImpl() = default;

private:
    static DWORD WINAPI StartRoutine(void* parameter) noexcept {
        T* worker = static_cast<T*>(static_cast<CThreadImpl*>(parameter));
        worker->Run();
        if constexpr (T::kDeletesItself) {
            static_assert(std::has_virtual_destructor_v<T>,
                          "a worker that deletes itself needs a virtual destructor");
            delete worker;
        }
        return 0;
    }
};
