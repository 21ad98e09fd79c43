// What the stand-in's byte streams share: one reference count for IMFByteStream and
// IMFAttributes, the attribute store, and BeginRead/BeginWrite done as an immediate Read or
// Write whose outcome is handed to the caller's callback on its work queue.
#pragma once

#include "mf_attributes_base.h"

namespace qmx_native {

class ByteStreamBase : public AttributesBase<IMFAttributes>, public IMFByteStream {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AttributesBase<IMFAttributes>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return AttributesBase<IMFAttributes>::Release(); }

    HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                        IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                         IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) override;

protected:
    ByteStreamBase() = default;
    ~ByteStreamBase() override = default;

    // A seek's target from an origin, an offset and the current position; false when it would be
    // negative or the origin is unknown.
    static bool SeekTarget(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, QWORD current, QWORD* target);

private:
    // Completes an asynchronous call whose transfer already ran.
    HRESULT Complete(HRESULT status, ULONG count, IMFAsyncCallback* callback, IUnknown* state);
    static HRESULT Finish(IMFAsyncResult* result, ULONG* count);
};

} // namespace qmx_native
