// The Media Foundation byte stream interface.
#pragma once

#include "com/unknown.h"

DEFINE_GUID(IID_IMFByteStream, 0xad4c1b00, 0x4bf7, 0x422f, 0x91, 0x75, 0x75, 0x66, 0x93, 0xd9, 0x13, 0x0d);

struct IMFAsyncCallback;
struct IMFAsyncResult;

typedef enum _MFBYTESTREAM_SEEK_ORIGIN { msoBegin = 0, msoCurrent = 1 } MFBYTESTREAM_SEEK_ORIGIN;

#define MFBYTESTREAM_IS_READABLE 0x00000001
#define MFBYTESTREAM_IS_WRITABLE 0x00000002
#define MFBYTESTREAM_IS_SEEKABLE 0x00000004
#define MFBYTESTREAM_IS_REMOTE 0x00000008
#define MFBYTESTREAM_IS_DIRECTORY 0x00000080
#define MFBYTESTREAM_HAS_SLOW_SEEK 0x00000100
#define MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO 0x00000001

struct IMFByteStream : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLength(QWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                                IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG length, ULONG* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                                 IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                           QWORD* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
