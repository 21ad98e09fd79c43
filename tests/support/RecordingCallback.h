// An IMFAsyncCallback that records each Invoke (its thread, status and state) and lets a test
// wait for a number of calls, or for the platform to give back its references. It lives on
// the test's stack: its count never deletes it, and its destructor waits (up to the timeout)
// until every reference the platform took has been released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

namespace flvtest {

class RecordingCallback : public IMFAsyncCallback {
public:
    static constexpr std::chrono::seconds Timeout{60};

    // queue 0: GetParameters answers E_NOTIMPL, so the platform picks its default queue.
    explicit RecordingCallback(DWORD queue = 0) : Queue(queue) {}
    ~RecordingCallback();
    RecordingCallback(const RecordingCallback&) = delete;
    RecordingCallback& operator=(const RecordingCallback&) = delete;

    // Runs inside Invoke, before the call is counted; set it before the callback is handed out.
    std::function<void(IMFAsyncResult*)> OnInvoke;

    // True once at least count calls have been made, false after Timeout.
    bool WaitForCalls(size_t count);
    // True once the platform holds no reference any more (the count is back to 1).
    bool WaitForRelease();

    size_t Calls() const;
    std::vector<std::thread::id> Threads() const;
    std::vector<HRESULT> Statuses() const;
    // The state object of each call, not referenced.
    std::vector<IUnknown*> States() const;
    LONG References() const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

private:
    const DWORD Queue;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    LONG RefCount = 1;
    std::vector<std::thread::id> CallThreads;
    std::vector<HRESULT> CallStatuses;
    std::vector<IUnknown*> CallStates;
};

// A state object or event value with a reference count a test can read; same lifetime rule.
class CountedObject : public IUnknown {
public:
    CountedObject() = default;
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;

    // An interlocked read: it orders the test after the platform's last Release.
    LONG References() const { return InterlockedCompareExchange(const_cast<LONG*>(&RefCount), 0, 0); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&RefCount); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&RefCount); }

private:
    LONG RefCount = 1;
};

} // namespace flvtest
