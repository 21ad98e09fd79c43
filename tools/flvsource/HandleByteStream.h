// An IMFByteStream over a handle that is read front to back: standard input, a pipe. It is
// readable, cannot seek, and does not know its length, which is what a pipe can tell.
#pragma once

#include <mutex>

#include "platform.h"

namespace flvsource {

class HandleByteStream final : public IMFByteStream {
public:
    // The handle stays the caller's and must outlive the byte stream; created with a count of 1.
    explicit HandleByteStream(HANDLE handle) : Handle(handle) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    // The platform's answer for a length not known: all bits set.
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
    // Only to where it stands: anything else is MF_E_BYTESTREAM_NOT_SEEKABLE.
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) override;
    // Waits for the first bytes and gives what has come; 0 bytes once the writer has gone.
    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const BYTE*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* position) override;
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    ~HandleByteStream() = default;

    LONG RefCount = 1;
    const HANDLE Handle;
    std::mutex Lock; // one read at a time, and the position with it
    QWORD Position = 0;
    bool Ended = false;
};

} // namespace flvsource
