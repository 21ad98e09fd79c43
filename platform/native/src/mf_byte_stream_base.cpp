/*
 * Gives byte streams their asynchronous calls by running the derived class's Read or Write at once
 * and sending the outcome through the caller's callback. BeginRead and BeginWrite pass the status
 * and byte count to Complete, which wraps them in a Transfer, makes that the object of an async
 * result and invokes the callback. EndRead and EndWrite pass the result to Finish, which unpacks
 * the Transfer. The outcome travels in the result and not in the stream, so calls can overlap
 * without mixing up their counts.
 */
#include "mf_byte_stream_base.h"

#include <new>

#include "mf_async_result.h"

namespace qmx_native {

namespace {

// The outcome of one BeginRead or BeginWrite, carried as the object of its result.
class Transfer : public RefCounted<IUnknown> {
public:
    Transfer(HRESULT status, ULONG count) : Status(status), Count(count) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryInterfaceOf<IUnknown>(this, riid, ppv, {});
    }

    const HRESULT Status;
    const ULONG Count;
};

} // namespace

HRESULT ByteStreamBase::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // IUnknown is inherited twice, through IMFAttributes and IMFByteStream. COM identity needs one
    // fixed pointer for it, so the byte stream side is the one given out.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream))
        *ppv = static_cast<IMFByteStream*>(this);
    else if (IsEqualIID(riid, IID_IMFAttributes))
        *ppv = static_cast<IMFAttributes*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

bool ByteStreamBase::SeekTarget(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, QWORD current, QWORD* target)
{
    LONGLONG base = 0;
    if (origin == msoCurrent)
        base = (LONGLONG)current;
    else if (origin != msoBegin)
        return false;
    // The bounds are checked before adding, so the sum cannot overflow. From position 100, an
    // offset of -30 gives 70, while -101 fails because 100 < 101.
    if (offset < 0 ? base < -offset : base > INT64_MAX - offset)
        return false;
    *target = (QWORD)(base + offset);
    return true;
}

HRESULT ByteStreamBase::Complete(HRESULT status, ULONG count, IMFAsyncCallback* callback, IUnknown* state)
{
    Transfer* transfer = new (std::nothrow) Transfer(status, count);
    if (!transfer)
        return E_OUTOFMEMORY;
    IMFAsyncResult* result = nullptr;
    HRESULT hr = MFCreateAsyncResult(transfer, callback, state, &result);
    // The result holds its own reference by now; if creating it failed, this frees the transfer.
    transfer->Release();
    if (FAILED(hr))
        return hr;
    result->SetStatus(status);
    hr = MFInvokeCallback(result);
    result->Release();
    return hr;
}

HRESULT ByteStreamBase::Finish(IMFAsyncResult* result, ULONG* count)
{
    if (!result || !count)
        return E_INVALIDARG;
    *count = 0;
    IUnknown* object = nullptr;
    if (FAILED(result->GetObject(&object)))
        return E_INVALIDARG;
    // The cast recognises a Transfer among arbitrary objects, so a result carrying something else
    // leaves the count at zero.
    Transfer* transfer = dynamic_cast<Transfer*>(object);
    HRESULT hr = E_INVALIDARG; // a result this byte stream did not hand out
    if (transfer) {
        *count = transfer->Count;
        hr = transfer->Status;
    }
    object->Release();
    return hr;
}

HRESULT ByteStreamBase::BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback, IUnknown* state)
{
    if (!callback || (!buffer && length))
        return E_INVALIDARG;
    ULONG count = 0;
    // A failed read is still reported through the callback and EndRead; the return value here
    // tells only whether the outcome could be handed over.
    HRESULT status = Read(buffer, length, &count);
    return Complete(status, count, callback, state);
}

HRESULT ByteStreamBase::EndRead(IMFAsyncResult* result, ULONG* read) { return Finish(result, read); }

HRESULT ByteStreamBase::BeginWrite(const BYTE* buffer, ULONG length, IMFAsyncCallback* callback, IUnknown* state)
{
    if (!callback || (!buffer && length))
        return E_INVALIDARG;
    ULONG count = 0;
    HRESULT status = Write(buffer, length, &count);
    return Complete(status, count, callback, state);
}

HRESULT ByteStreamBase::EndWrite(IMFAsyncResult* result, ULONG* written) { return Finish(result, written); }

} // namespace qmx_native
