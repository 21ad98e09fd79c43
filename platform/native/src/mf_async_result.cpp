/*
 * Implements the result object that carries an asynchronous operation's object, callback, state
 * and status. The constructor takes references that the destructor gives back, and the getters add
 * one more for the caller, except GetStateNoAddRef. The three pointers do not change in between,
 * so they are read without a lock, while the status is atomic.
 */
#include "mf_async_result.h"

#include <new>

namespace qmx_native {

AsyncResult::AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
    : Object(object), CallbackObject(callback), State(state)
{
    if (Object)
        Object->AddRef();
    if (CallbackObject)
        CallbackObject->AddRef();
    if (State)
        State->AddRef();
}

AsyncResult::~AsyncResult()
{
    SafeRelease(&Object);
    SafeRelease(&CallbackObject);
    SafeRelease(&State);
}

// The cast checks the real type at run time, so a foreign implementation of the interface yields
// null instead of a wrong pointer.
AsyncResult* AsyncResult::From(IMFAsyncResult* result) { return dynamic_cast<AsyncResult*>(result); }

HRESULT AsyncResult::QueryInterface(REFIID riid, void** ppv)
{
    return QueryInterfaceOf<IMFAsyncResult>(this, riid, ppv, {&IID_IMFAsyncResult});
}

HRESULT AsyncResult::GetState(IUnknown** state)
{
    if (!state)
        return E_POINTER;
    if (!State)
        return E_POINTER; // the platform's answer when there is no state object
    // This reference belongs to the caller, who must release it.
    State->AddRef();
    *state = State;
    return S_OK;
}

HRESULT AsyncResult::GetStatus() { return Status.load(); }

HRESULT AsyncResult::SetStatus(HRESULT status)
{
    Status.store(status);
    return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** object)
{
    if (!object)
        return E_POINTER;
    if (!Object)
        return E_POINTER; // the platform's answer when there is no object
    Object->AddRef();
    *object = Object;
    return S_OK;
}

// The pointer is borrowed: it stays valid only while this result, or someone else, holds a
// reference to the state.
IUnknown* AsyncResult::GetStateNoAddRef() { return State; }

} // namespace qmx_native

STDAPI MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** result)
{
    if (!result)
        return E_POINTER;
    *result = new (std::nothrow) qmx_native::AsyncResult(object, callback, state);
    return *result ? S_OK : E_OUTOFMEMORY;
}
