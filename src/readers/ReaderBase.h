// What every IStreamReader of the system answers alike: no interface to query, an interlocked
// count, and none of the asynchronous half of the DirectShow reader.
#pragma once

#include "readers/IStreamReader.h"

class ReaderBase : public IStreamReader {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        if (ppv)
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

    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return Flush(); }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }

protected:
    ReaderBase() = default;
    virtual ~ReaderBase() = default;

private:
    LONG RefCount = 1;
};
