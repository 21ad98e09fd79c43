// The IMFAsyncCallback of the platform's clients (the flvsource tool, the tests' pipeline, the
// Wine client), written once: ClientCallback carries the COM part and its own reference count,
// and CompletionCallback waits on the caller's thread for the platform's Invoke.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform.h"

namespace flvsource {

// Made with a count of 1; deleted when the last reference goes. Subclasses give Invoke.
class ClientCallback : public IMFAsyncCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&RefCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&RefCount);
        if (count == 0)
            delete this;
        return (ULONG)count;
    }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

protected:
    virtual ~ClientCallback() = default;

private:
    LONG RefCount = 1;
};

// Waits for one Invoke. `onInvoke`, if given, runs inside Invoke on the platform's thread (as the
// source resolver ends a creation there); once a wait has given up it no longer runs.
class CompletionCallback final : public ClientCallback {
public:
    explicit CompletionCallback(std::function<void(IMFAsyncResult*)> onInvoke = nullptr)
        : OnInvoke(std::move(onInvoke))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (GaveUp)
            return S_OK;
        if (OnInvoke)
            OnInvoke(result);
        Result = result;
        Result->AddRef();
        Changed.notify_all();
        return S_OK;
    }

    // The result Invoke got, referenced, or null when none came within the timeout.
    IMFAsyncResult* Wait(uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> guard(Lock);
        if (!Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Result != nullptr; })) {
            GaveUp = true;
            return nullptr;
        }
        IMFAsyncResult* result = Result;
        Result = nullptr;
        return result;
    }

private:
    ~CompletionCallback() override
    {
        if (Result)
            Result->Release();
    }

    std::function<void(IMFAsyncResult*)> OnInvoke;
    std::mutex Lock;
    std::condition_variable Changed;
    IMFAsyncResult* Result = nullptr;
    bool GaveUp = false;
};

} // namespace flvsource
