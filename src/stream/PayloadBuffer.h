// The buffer of one sample: the payload's bytes in the same block as the object, 16-byte
// aligned. The parse run fills it through Data() and SetLength before the sample leaves, so
// building a sample takes no lock; once handed out it is an ordinary IMFMediaBuffer, which keeps
// the module loaded while it lives.
#pragma once

#include <atomic>

#include "platform.h"
#include "support/BaseObject.h"

class PayloadBuffer final : public MediaFoundationSamples::BaseObject, public IMFMediaBuffer {
public:
    // A buffer of maxLength bytes with a current length of 0; E_OUTOFMEMORY when none can be made.
    static HRESULT Create(DWORD maxLength, PayloadBuffer** buffer);

    // For the builder, before anyone else holds the buffer.
    BYTE* Data() { return Bytes; }
    DWORD MaxLength() const { return Capacity; }
    // S_OK, or E_INVALIDARG past the buffer's size.
    HRESULT SetLength(DWORD length);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IMFMediaBuffer
    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override;

private:
    PayloadBuffer(BYTE* bytes, DWORD capacity) : Bytes(bytes), Capacity(capacity) {}
    ~PayloadBuffer() override = default;
    static void operator delete(void* block);

    std::atomic<LONG> RefCount{1};
    std::atomic<DWORD> Length{0};
    std::atomic<LONG> Locks{0};
    BYTE* const Bytes;
    const DWORD Capacity;
};
