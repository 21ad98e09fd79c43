/*
 * Serves a local file as a synchronous, read-only byte stream and records how it is read. The
 * stream keeps its own position, which seeks and reads move, and each read compares that position
 * with the end of the read before it to tell a jump from a sequential read. Writing and
 * asynchronous calls are refused, so the data goes through the one method that counts.
 */
#include "CountingByteStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmxbench {

CountingByteStream::CountingByteStream(const std::string& path)
{
    Fd = ::open(path.c_str(), O_RDONLY);
    struct stat info;
    // The length is taken once, here. If the open fails it stays 0, so the stream is at its end
    // from the start.
    if (Fd >= 0 && fstat(Fd, &info) == 0)
        Size = (QWORD)info.st_size;
}

CountingByteStream::~CountingByteStream()
{
    if (Fd >= 0)
        ::close(Fd);
}

HRESULT STDMETHODCALLTYPE CountingByteStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream)) {
        *ppv = static_cast<IMFByteStream*>(this);
        // The pointer handed out carries its own reference, which the receiver must release.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CountingByteStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE CountingByteStream::Release()
{
    // The result is kept in a local because the member is gone after the delete.
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::GetLength(QWORD* length)
{
    if (!length)
        return E_POINTER;
    *length = Size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingByteStream::GetCurrentPosition(QWORD* position)
{
    if (!position)
        return E_POINTER;
    *position = Position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::SetCurrentPosition(QWORD position)
{
    // A position past the end is accepted; a read there gives 0 bytes and S_OK.
    Position = position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::IsEndOfStream(BOOL* endOfStream)
{
    if (!endOfStream)
        return E_POINTER;
    *endOfStream = Position >= Size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::Read(BYTE* buffer, ULONG length, ULONG* read)
{
    if (!buffer || !read)
        return E_POINTER;
    Reads++;
    // A read of 100 bytes at 0 followed by one at 100 makes no jump; one at 5000 would. Setting
    // the position alone counts nothing.
    if (Position != LastReadEnd)
        Jumps++;
    // pread takes the offset from Position, so the descriptor's own offset plays no part.
    ssize_t got = Fd < 0 ? -1 : ::pread(Fd, buffer, length, (off_t)Position);
    if (got < 0) {
        *read = 0;
        return E_FAIL;
    }
    *read = (ULONG)got;
    // A short read advances only by the bytes that arrived.
    Position += (QWORD)got;
    LastReadEnd = Position;
    Bytes += (uint64_t)got;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::EndRead(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingByteStream::Write(const BYTE*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::EndWrite(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                                   QWORD* position)
{
    // An origin other than msoCurrent counts from the start. From position 100, an offset of -30
    // gives 70, and -200 is refused with the position unchanged.
    LONGLONG base = origin == msoCurrent ? (LONGLONG)Position : 0;
    if (base + offset < 0)
        return E_INVALIDARG;
    Position = (QWORD)(base + offset);
    if (position)
        *position = Position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingByteStream::Flush() { return S_OK; }

// The descriptor stays open until the last Release destroys the object.
HRESULT STDMETHODCALLTYPE CountingByteStream::Close() { return S_OK; }

} // namespace qmxbench
