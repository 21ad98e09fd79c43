/*
 * Serves positioned reads of a byte stream through read-ahead windows. SyncRead, SyncReadSized and
 * ReadAhead pass the request to Windows with this reader as the source, and the windows call back
 * ReadAt and AvailableNow for what they do not hold. Those two do not test ByteStream, because the
 * entry points turn a null one away first.
 */
#include "readers/StreamReader.h"

StreamReader::StreamReader(IMFByteStream* byteStream) : ByteStream(byteStream)
{
    if (ByteStream)
        ByteStream->AddRef();
}

StreamReader::~StreamReader()
{
    if (ByteStream)
        ByteStream->Release();
}

HRESULT STDMETHODCALLTYPE StreamReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (!ByteStream)
        return E_NOINTERFACE;
    return Windows.Read(*this, position, length, buffer);
}

HRESULT STDMETHODCALLTYPE StreamReader::SyncReadSized(LONGLONG position, LONG length, BYTE* buffer)
{
    if (!ByteStream)
        return E_NOINTERFACE;
    return Windows.ReadSized(*this, position, length, buffer);
}

void STDMETHODCALLTYPE StreamReader::ReadAhead(LONGLONG position, LONG length)
{
    if (ByteStream)
        Windows.ReadAhead(*this, position, length);
}

HRESULT StreamReader::ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count)
{
    count = 0;
    // No lock of its own is passed, so only the gate's owner has one to give up during the read.
    WaitOutsideLocks wait(Gate, nullptr);
    HRESULT hr = wait.Allowed();
    if (FAILED(hr))
        return hr;
    ULONG read = 0;
    // Set before each read, so a position left by Seek or SetPointer does not matter.
    hr = ByteStream->SetCurrentPosition((QWORD)position);
    if (SUCCEEDED(hr))
        hr = ByteStream->Read(buffer, (ULONG)length, &read);
    // Finished before either result is looked at, so the owner's lock is held again on every way
    // out. The read's own failure is reported ahead of a shutdown.
    const HRESULT after = wait.Finish();
    if (FAILED(hr))
        return hr;
    if (FAILED(after))
        return after;
    // Set only on full success; after a shutdown the count stays 0 although bytes may have reached
    // the buffer.
    count = read;
    return S_OK;
}

int64_t StreamReader::AvailableNow()
{
    WaitOutsideLocks wait(Gate, nullptr);
    if (FAILED(wait.Allowed()))
        return -1;
    QWORD length = 0;
    // A length above INT64_MAX would turn negative in the cast, so it counts as unknown.
    const bool known = SUCCEEDED(ByteStream->GetLength(&length)) && length <= (QWORD)INT64_MAX;
    // Unknown: the windows fill in full and take what comes.
    return SUCCEEDED(wait.Finish()) && known ? (int64_t)length : -1;
}

HRESULT STDMETHODCALLTYPE StreamReader::Length(LONGLONG* total, LONGLONG* available)
{
    if (!ByteStream)
        return E_NOINTERFACE;
    if (!total || !available)
        return E_POINTER;
    QWORD length = 0;
    HRESULT hr = ByteStream->GetLength(&length);
    *total = (LONGLONG)length;
    *available = (LONGLONG)length;
    return hr;
}

HRESULT STDMETHODCALLTYPE StreamReader::Flush()
{
    if (!ByteStream)
        return E_NOINTERFACE;
    return ByteStream->Flush();
}

HRESULT STDMETHODCALLTYPE StreamReader::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                             QWORD* newPosition)
{
    if (!ByteStream)
        return E_NOINTERFACE;
    return ByteStream->Seek(origin, offset, flags, newPosition);
}

HRESULT STDMETHODCALLTYPE StreamReader::SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition)
{
    if (!ByteStream)
        return E_NOINTERFACE;
    if (!newPosition)
        return E_POINTER;
    QWORD position = 0;
    // The origin is cast without mapping: 0 counts from the beginning, 1 from the current
    // position.
    HRESULT hr = ByteStream->Seek((MFBYTESTREAM_SEEK_ORIGIN)origin, offset, 0, &position);
    *newPosition = (LONGLONG)position;
    return hr;
}
