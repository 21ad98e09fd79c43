/*
 * Implements a reference-counted media buffer whose object and bytes are freed together by the
 * last Release. Create hands it out with one reference and length 0; the builder writes the bytes,
 * then publishes their count through SetLength. Lock excludes nobody: it counts and returns the
 * same pointer.
 */
#include "stream/PayloadBuffer.h"

#include <cstdlib>
#include <new>

namespace {

constexpr size_t Alignment = 16;

// Rounds up to a multiple of 16: 17 gives (17 + 15) / 16 * 16 = 32.
size_t RoundUp(size_t size) { return (size + Alignment - 1) / Alignment * Alignment; }

} // namespace

HRESULT PayloadBuffer::Create(DWORD maxLength, PayloadBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    // The rounded object size keeps the bytes behind it on a 16-byte boundary.
    const size_t head = RoundUp(sizeof(PayloadBuffer));
    // One block for the object and its bytes: one allocation per sample.
    void* block = ::operator new(head + RoundUp(maxLength ? maxLength : 1), std::align_val_t(Alignment), std::nothrow);
    if (!block)
        return E_OUTOFMEMORY;
    *buffer = new (block) PayloadBuffer(static_cast<BYTE*>(block) + head, maxLength);
    return S_OK;
}

// The alignment must match the one Create allocated with.
void PayloadBuffer::operator delete(void* block) { ::operator delete(block, std::align_val_t(Alignment)); }

HRESULT PayloadBuffer::SetLength(DWORD length)
{
    if (length > Capacity)
        return E_INVALIDARG;
    // Pairs with the acquire loads in Lock and GetCurrentLength: a thread that sees this length
    // also sees the bytes written before it.
    Length.store(length, std::memory_order_release);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PayloadBuffer::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaBuffer)) {
        *ppv = static_cast<IMFMediaBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE PayloadBuffer::AddRef() { return (ULONG)(RefCount.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE PayloadBuffer::Release()
{
    // Kept in a local, since the members are gone after the delete.
    LONG count = RefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE PayloadBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength)
{
    if (!buffer)
        return E_INVALIDARG;
    Locks.fetch_add(1);
    *buffer = Bytes;
    if (maxLength)
        *maxLength = Capacity;
    if (currentLength)
        *currentLength = Length.load(std::memory_order_acquire);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PayloadBuffer::Unlock()
{
    LONG locks = Locks.load();
    // A failed exchange reloads locks, so zero is tested again before each try and the count never
    // goes negative.
    do {
        if (locks == 0)
            return E_INVALIDARG; // an Unlock without its Lock
    } while (!Locks.compare_exchange_weak(locks, locks - 1));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PayloadBuffer::GetCurrentLength(DWORD* length)
{
    if (!length)
        return E_INVALIDARG;
    *length = Length.load(std::memory_order_acquire);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PayloadBuffer::SetCurrentLength(DWORD length) { return SetLength(length); }

HRESULT STDMETHODCALLTYPE PayloadBuffer::GetMaxLength(DWORD* length)
{
    if (!length)
        return E_INVALIDARG;
    *length = Capacity;
    return S_OK;
}
