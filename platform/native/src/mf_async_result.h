// The stock asynchronous result of MFCreateAsyncResult: an object, a callback, a state and a
// status, all but the status fixed at creation.
#pragma once

#include <atomic>

#include "mf_ref_counted.h"

namespace qmx_native {

class AsyncResult : public RefCounted<IMFAsyncResult> {
public:
    // Takes a reference on each non-null argument.
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

    // The stand-in's own result behind an interface pointer, or null for any other object.
    static AsyncResult* From(IMFAsyncResult* result);
    // Not referenced for the caller; null when the result was made without one.
    IMFAsyncCallback* Callback() const { return CallbackObject; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override;
    HRESULT STDMETHODCALLTYPE GetStatus() override;
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override;
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override;
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;

private:
    ~AsyncResult() override;

    IUnknown* Object;
    IMFAsyncCallback* CallbackObject;
    IUnknown* State;
    std::atomic<HRESULT> Status{S_OK};
};

} // namespace qmx_native
