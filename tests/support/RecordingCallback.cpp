/*
 * Records the thread, status and state of each Invoke for a test to wait on and inspect. One mutex
 * guards the records and the reference count, and one condition variable wakes both kinds of
 * waiter. Releasing never deletes the callback; its destructor instead waits, up to the timeout,
 * for the count to return to 1.
 */
#include "support/RecordingCallback.h"

namespace flvtest {

RecordingCallback::~RecordingCallback() { WaitForRelease(); }

bool RecordingCallback::WaitForCalls(size_t count)
{
    std::unique_lock<std::mutex> guard(Lock);
    // More calls than asked for also satisfy the wait; false means the timeout passed first.
    return Changed.wait_for(guard, Timeout, [&] { return CallThreads.size() >= count; });
}

bool RecordingCallback::WaitForRelease()
{
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, Timeout, [&] { return RefCount == 1; });
}

size_t RecordingCallback::Calls() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return CallThreads.size();
}

std::vector<std::thread::id> RecordingCallback::Threads() const
{
    std::lock_guard<std::mutex> guard(Lock);
    // Copied under the lock, so a later Invoke cannot alter the list the caller reads.
    return CallThreads;
}

std::vector<HRESULT> RecordingCallback::Statuses() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return CallStatuses;
}

std::vector<IUnknown*> RecordingCallback::States() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return CallStates;
}

LONG RecordingCallback::References() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return RefCount;
}

HRESULT STDMETHODCALLTYPE RecordingCallback::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
        *ppv = static_cast<IMFAsyncCallback*>(this);
        // AddRef takes the non-recursive lock itself, so it must not be held here.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE RecordingCallback::AddRef()
{
    std::lock_guard<std::mutex> guard(Lock);
    return (ULONG)++RefCount;
}

ULONG STDMETHODCALLTYPE RecordingCallback::Release()
{
    std::lock_guard<std::mutex> guard(Lock);
    LONG count = --RefCount;
    // Notifying under the lock keeps a waiting destructor from finishing before this call is done
    // with Changed.
    Changed.notify_all();
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE RecordingCallback::GetParameters(DWORD* flags, DWORD* queue)
{
    // Media Foundation accepts E_NOTIMPL here and falls back to default behaviour.
    if (!Queue)
        return E_NOTIMPL;
    *flags = 0;
    *queue = Queue;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingCallback::Invoke(IMFAsyncResult* result)
{
    // Runs outside the lock, so the hook may call the accessors, and before the recording, so a
    // counted call has finished its hook.
    if (OnInvoke)
        OnInvoke(result);
    std::lock_guard<std::mutex> guard(Lock);
    CallThreads.push_back(std::this_thread::get_id());
    CallStatuses.push_back(result->GetStatus());
    // Stored without a reference: good for comparing identity, but it does not keep the state
    // alive.
    CallStates.push_back(result->GetStateNoAddRef());
    Changed.notify_all();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountedObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace flvtest
