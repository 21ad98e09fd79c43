// The Media Foundation byte stream interface, its attributes, and the platform's byte streams
// over a file and over a COM stream.
#pragma once

#include "com/stream.h"
#include "mf/async.h"
#include "mf/attributes.h"

DEFINE_GUID(IID_IMFByteStream, 0xad4c1b00, 0x4bf7, 0x422f, 0x91, 0x75, 0x75, 0x66, 0x93, 0xd9, 0x13, 0x0d);

// The URL or path the byte stream was opened from (string), read through its IMFAttributes.
DEFINE_GUID(MF_BYTESTREAM_ORIGIN_NAME, 0xfc358288, 0x3cb6, 0x460c, 0xa4, 0x24, 0xb6, 0x68, 0x12, 0x60, 0x37, 0x5a);
DEFINE_GUID(MF_BYTESTREAM_CONTENT_TYPE, 0xfc358289, 0x3cb6, 0x460c, 0xa4, 0x24, 0xb6, 0x68, 0x12, 0x60, 0x37, 0x5a);

typedef enum _MFBYTESTREAM_SEEK_ORIGIN { msoBegin = 0, msoCurrent = 1 } MFBYTESTREAM_SEEK_ORIGIN;

#define MFBYTESTREAM_IS_READABLE 0x00000001
#define MFBYTESTREAM_IS_WRITABLE 0x00000002
#define MFBYTESTREAM_IS_SEEKABLE 0x00000004
#define MFBYTESTREAM_IS_REMOTE 0x00000008
#define MFBYTESTREAM_IS_DIRECTORY 0x00000080
#define MFBYTESTREAM_HAS_SLOW_SEEK 0x00000100
#define MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED 0x00000200
#define MFBYTESTREAM_SHARE_WRITE 0x00000400
#define MFBYTESTREAM_DOES_NOT_USE_NETWORK 0x00000800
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

typedef enum {
    MF_ACCESSMODE_READ = 1,
    MF_ACCESSMODE_WRITE = 2,
    MF_ACCESSMODE_READWRITE = 3,
} MF_FILE_ACCESSMODE;

typedef enum {
    MF_OPENMODE_FAIL_IF_NOT_EXIST = 0,
    MF_OPENMODE_FAIL_IF_EXIST = 1,
    MF_OPENMODE_RESET_IF_EXIST = 2,
    MF_OPENMODE_APPEND_IF_EXIST = 3,
    MF_OPENMODE_DELETE_IF_EXIST = 4,
} MF_FILE_OPENMODE;

typedef enum {
    MF_FILEFLAGS_NONE = 0x00000000,
    MF_FILEFLAGS_NOBUFFERING = 0x00000001,
    MF_FILEFLAGS_ALLOW_WRITE_SHARING = 0x00000002,
} MF_FILE_FLAGS;

// A byte stream over a file, opened through the Win32 file calls (so their share modes hold);
// its IMFAttributes carry MF_BYTESTREAM_ORIGIN_NAME = the path as given. Failures to open are
// the Win32 error as an HRESULT.
STDAPI MFCreateFile(MF_FILE_ACCESSMODE accessMode, MF_FILE_OPENMODE openMode, MF_FILE_FLAGS flags, LPCWSTR path,
                    IMFByteStream** byteStream);
// A byte stream that reads and writes through a COM stream (with SHCreateMemStream: a memory
// byte stream). It holds a reference on the stream and offers an empty IMFAttributes.
STDAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);
