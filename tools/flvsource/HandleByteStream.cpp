#include "HandleByteStream.h"

namespace flvsource {

HRESULT STDMETHODCALLTYPE HandleByteStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream)) {
        *ppv = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HandleByteStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE HandleByteStream::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::GetLength(QWORD* length)
{
    if (!length)
        return E_POINTER;
    *length = ~(QWORD)0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::GetCurrentPosition(QWORD* position)
{
    if (!position)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *position = Position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::SetCurrentPosition(QWORD position)
{
    std::lock_guard<std::mutex> guard(Lock);
    return position == Position ? S_OK : MF_E_BYTESTREAM_NOT_SEEKABLE;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::IsEndOfStream(BOOL* endOfStream)
{
    if (!endOfStream)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *endOfStream = Ended;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::Read(BYTE* buffer, ULONG length, ULONG* read)
{
    if (!read || (!buffer && length))
        return E_INVALIDARG;
    *read = 0;
    std::lock_guard<std::mutex> guard(Lock);
    if (Ended || length == 0)
        return S_OK;
    DWORD got = 0;
    if (!ReadFile(Handle, buffer, length, &got, nullptr)) {
        DWORD error = GetLastError();
        // The writer closed its end: the end of the stream, as a pipe reports it.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
            return HRESULT_FROM_WIN32(error);
        got = 0;
    }
    if (got == 0)
        Ended = true;
    Position += got;
    *read = got;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HandleByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                                 QWORD* position)
{
    std::lock_guard<std::mutex> guard(Lock);
    const bool here = (origin == msoCurrent && offset == 0) || (origin == msoBegin && (QWORD)offset == Position);
    if (!here)
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    if (position)
        *position = Position;
    return S_OK;
}

} // namespace flvsource
