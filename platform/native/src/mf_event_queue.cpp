// The platform's event queue of MFCreateEventQueue. Events leave in the order they came. A
// pending BeginGetEvent takes the next event before any thread blocked in GetEvent, and while
// it is pending GetEvent and other BeginGetEvent calls are refused, as the platform documents.
#include "mf_async_result.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace {

// Holds either waiting events or one pending request, not both. BeginGetEvent parks a request only
// when Events is empty, and QueueEvent gives a new event straight to a parked request instead of
// storing it.
class MediaEventQueue : public qmx_native::RefCounted<IMFMediaEventQueue> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFMediaEventQueue>(this, riid, ppv, {&IID_IMFMediaEventQueue});
    }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override;
    HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                 const PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                 IUnknown* value) override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

private:
    ~MediaEventQueue() override;
    // Hands the event to the request's callback on its work queue; consumes all three references.
    static HRESULT Deliver(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state);

    // Guards all the fields below. It is not recursive, so code that may call back into the queue
    // has to run after it is released.
    std::mutex Lock;
    std::condition_variable Arrived;
    // Each pointer owns one reference.
    std::deque<IMFMediaEvent*> Events; // empty while a request is pending
    // Non-null exactly while a request is pending. RequestState cannot serve as that test, since a
    // caller may pass a null state.
    IMFAsyncCallback* RequestCallback = nullptr;
    IUnknown* RequestState = nullptr;
    // Set once by Shutdown and not cleared again.
    bool IsShutdown = false;
};

// No lock is needed once the last reference is gone. After a Shutdown there is nothing left to
// release here; this covers a queue dropped without one.
MediaEventQueue::~MediaEventQueue()
{
    for (IMFMediaEvent* event : Events)
        event->Release();
    SafeRelease(&RequestCallback);
    SafeRelease(&RequestState);
}

HRESULT MediaEventQueue::Deliver(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state)
{
    IMFAsyncResult* result = nullptr;
    // The event becomes the object of the result, which is where EndGetEvent finds it.
    HRESULT hr = MFCreateAsyncResult(event, callback, state, &result);
    if (SUCCEEDED(hr)) {
        hr = MFInvokeCallback(result);
        result->Release();
    }
    // These releases run on failure too, so callers must not touch the three pointers after the
    // call.
    event->Release();
    callback->Release();
    if (state)
        state->Release();
    return hr;
}

HRESULT MediaEventQueue::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    if (!event)
        return E_INVALIDARG;
    *event = nullptr;
    std::unique_lock<std::mutex> guard(Lock);
    if (IsShutdown)
        return MF_E_SHUTDOWN;
    // This refuses new callers only. A thread already waiting below stays there when a request is
    // parked later, and the next event passes it by.
    if (RequestCallback)
        return MF_E_MULTIPLE_SUBSCRIBERS;
    if (Events.empty() && (flags & MF_EVENT_FLAG_NO_WAIT))
        return MF_E_NO_EVENTS_AVAILABLE;
    // The wait gives up Lock while blocked. The condition is tested again on each wake, which
    // covers spurious wakes and another thread having taken the event first.
    Arrived.wait(guard, [this] { return IsShutdown || !Events.empty(); });
    if (IsShutdown)
        return MF_E_SHUTDOWN;
    *event = Events.front();
    // The queue's reference passes to the caller, so there is no AddRef or Release.
    Events.pop_front();
    return S_OK;
}

HRESULT MediaEventQueue::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    if (!callback)
        return E_INVALIDARG;
    IMFMediaEvent* ready = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (IsShutdown)
            return MF_E_SHUTDOWN;
        if (RequestCallback) {
            if (RequestCallback != callback)
                return MF_E_MULTIPLE_SUBSCRIBERS;
            // Repeating the same callback and state is a success code but records no second
            // request, so one event still leads to one callback.
            return RequestState == state ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
        }
        // These references belong to the parked request or, if an event is ready, are consumed by
        // Deliver.
        callback->AddRef();
        if (state)
            state->AddRef();
        if (Events.empty()) {
            RequestCallback = callback;
            RequestState = state;
            return S_OK;
        }
        ready = Events.front();
        Events.pop_front();
    }
    // Called with Lock released, because dropping references may run the caller's code, which
    // could enter the queue again.
    return Deliver(ready, callback, state);
}

HRESULT MediaEventQueue::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    if (!result || !event)
        return E_INVALIDARG;
    *event = nullptr;
    {
        // A result delivered before Shutdown can no longer be redeemed after it.
        std::lock_guard<std::mutex> guard(Lock);
        if (IsShutdown)
            return MF_E_SHUTDOWN;
    }
    HRESULT hr = result->GetStatus();
    if (FAILED(hr))
        return hr;
    IUnknown* object = nullptr;
    if (FAILED(result->GetObject(&object)))
        return E_INVALIDARG; // not a result this queue handed out
    // The event comes from the result and not from Events; it left the queue when it was
    // delivered. QueryInterface also adds the reference the caller receives.
    hr = object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(event));
    object->Release();
    return FAILED(hr) ? E_INVALIDARG : S_OK;
}

HRESULT MediaEventQueue::QueueEvent(IMFMediaEvent* event)
{
    if (!event)
        return E_INVALIDARG;
    IMFAsyncCallback* callback = nullptr;
    IUnknown* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (IsShutdown)
            return MF_E_SHUTDOWN;
        // The queue's own reference, kept by Events or consumed by Deliver; the caller keeps its
        // own.
        event->AddRef();
        if (!RequestCallback) {
            // push_back may throw when memory runs out, and an exception must not cross the COM
            // boundary.
            try {
                Events.push_back(event);
            } catch (...) {
                event->Release();
                return E_OUTOFMEMORY;
            }
            // Shutdown and GetEvent share this condition. With several waiters one takes the event
            // and the others go back to waiting.
            Arrived.notify_all();
            return S_OK;
        }
        // Taking the request out under the lock makes it serve a single event; the consumer has to
        // call BeginGetEvent again for the next.
        callback = RequestCallback;
        state = RequestState;
        RequestCallback = nullptr;
        RequestState = nullptr;
    }
    return Deliver(event, callback, state);
}

HRESULT MediaEventQueue::QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                            const PROPVARIANT* value)
{
    IMFMediaEvent* event = nullptr;
    HRESULT hr = MFCreateMediaEvent(type, extendedType, status, value, &event);
    if (SUCCEEDED(hr)) {
        hr = QueueEvent(event);
        // QueueEvent took its own reference if it accepted the event, so the one from creation is
        // dropped either way.
        event->Release();
    }
    return hr;
}

HRESULT MediaEventQueue::QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status,
                                            IUnknown* value)
{
    // A null object still makes a VT_UNKNOWN value, as on the platform.
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_UNKNOWN;
    // Borrowed without an AddRef, so the variant must not be cleared here. MFCreateMediaEvent
    // makes its own copy of the value.
    variant.punkVal = value;
    return QueueEventParamVar(type, extendedType, status, &variant);
}

HRESULT MediaEventQueue::Shutdown()
{
    std::deque<IMFMediaEvent*> events;
    IMFAsyncCallback* callback = nullptr;
    IUnknown* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (IsShutdown)
            return S_OK;
        IsShutdown = true;
        // Everything is moved out under the lock and released after it, since a final release may
        // run foreign code that calls the queue.
        events.swap(Events);
        callback = RequestCallback;
        state = RequestState;
        RequestCallback = nullptr;
        RequestState = nullptr;
    }
    // Wakes threads blocked in GetEvent, which then return MF_E_SHUTDOWN.
    Arrived.notify_all();
    // A pending request is dropped, not called, as on the platform.
    for (IMFMediaEvent* event : events)
        event->Release();
    SafeRelease(&callback);
    SafeRelease(&state);
    return S_OK;
}

} // namespace

STDAPI MFCreateEventQueue(IMFMediaEventQueue** queue)
{
    if (!queue)
        return E_POINTER;
    *queue = new (std::nothrow) MediaEventQueue();
    return *queue ? S_OK : E_OUTOFMEMORY;
}
