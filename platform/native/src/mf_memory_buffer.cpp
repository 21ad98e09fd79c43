// The stock memory buffer of MFCreateMemoryBuffer: a fixed block of system memory with a
// current length.
#include "mf_ref_counted.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

class MemoryBuffer : public qmx_native::RefCounted<IMFMediaBuffer> {
public:
    // Takes ownership of data, which the destructor passes to std::free, so the block must come
    // from the matching C allocator.
    MemoryBuffer(BYTE* data, DWORD maxLength) : Data(data), MaxLength(maxLength) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFMediaBuffer>(this, riid, ppv, {&IID_IMFMediaBuffer});
    }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override
    {
        if (!buffer)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(Guard);
        // Locks are counted and do not exclude each other: two calls return the same pointer and
        // need two calls of Unlock.
        ++Locks;
        *buffer = Data;
        if (maxLength)
            *maxLength = MaxLength;
        if (currentLength)
            *currentLength = CurrentLength;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        std::lock_guard<std::mutex> guard(Guard);
        if (Locks == 0)
            return E_INVALIDARG; // an Unlock without its Lock
        --Locks;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override
    {
        if (!length)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(Guard);
        *length = CurrentLength;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override
    {
        std::lock_guard<std::mutex> guard(Guard);
        // A length above the maximum is refused and the old one stays; equal to the maximum is
        // allowed.
        if (length > MaxLength)
            return E_INVALIDARG;
        CurrentLength = length;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override
    {
        if (!length)
            return E_INVALIDARG;
        *length = MaxLength;
        return S_OK;
    }

private:
    ~MemoryBuffer() override { std::free(Data); }

    // Guards CurrentLength and Locks. Data and MaxLength are const, which is why GetMaxLength
    // reads without it.
    std::mutex Guard;
    BYTE* const Data;
    const DWORD MaxLength;
    DWORD CurrentLength = 0;
    unsigned Locks = 0;
};

} // namespace

STDAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    // 16-byte aligned, as the platform's buffers are; a block even for a length of 0.
    size_t bytes = ((size_t)maxLength + 15) / 16 * 16;
    // aligned_alloc wants a multiple of the alignment, so 100 bytes become 112. Widening to size_t
    // before adding 15 keeps the sum from wrapping in 32 bits. MaxLength still reports the length
    // asked for, not the rounded one.
    BYTE* data = static_cast<BYTE*>(std::aligned_alloc(16, bytes ? bytes : 16));
    if (!data)
        return E_OUTOFMEMORY;
    *buffer = new (std::nothrow) MemoryBuffer(data, maxLength);
    if (!*buffer) {
        // No object took ownership of the block, so it has to be freed here.
        std::free(data);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
