// The byte stream of MFCreateMFByteStreamOnStream: reads and writes through a COM stream at the
// byte stream's own position, which every call sets on the stream first, under the byte
// stream's lock.
#include "mf_byte_stream_base.h"

#include <mutex>
#include <new>

namespace {

// Position belongs to this object and is separate from the stream's own pointer, so another user
// moving that pointer between calls does not shift the next read or write.
class StreamByteStream : public qmx_native::ByteStreamBase {
public:
    explicit StreamByteStream(IStream* stream) : Stream(stream) { Stream->AddRef(); }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override
    {
        if (!capabilities)
            return E_POINTER;
        *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        STATSTG stat;
        // Without STATFLAG_NONAME, Stat would allocate a name that the caller has to free.
        HRESULT hr = Stream->Stat(&stat, STATFLAG_NONAME);
        if (SUCCEEDED(hr))
            *length = stat.cbSize.QuadPart;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        ULARGE_INTEGER size;
        size.QuadPart = length;
        return Stream->SetSize(size);
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override
    {
        if (!position)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        *position = Position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override
    {
        // The stream's Seek takes a signed 64-bit offset, so a larger position would turn negative
        // in MoveTo.
        if (position > (QWORD)INT64_MAX)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(Lock);
        // The position is not compared with the length and may lie past the end. The stream itself
        // is moved only at the next Read or Write.
        Position = position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) override
    {
        if (!endOfStream)
            return E_POINTER;
        QWORD length = 0;
        // GetLength takes Lock itself and std::mutex is not recursive, so the lock below may only
        // be taken after it returns.
        HRESULT hr = GetLength(&length);
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> guard(Lock);
            *endOfStream = Position >= length;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) override
    {
        // A null buffer is accepted only with a length of 0.
        if (!read || (!buffer && length))
            return E_INVALIDARG;
        *read = 0;
        std::lock_guard<std::mutex> guard(Lock);
        HRESULT hr = MoveTo(Position);
        ULONG count = 0;
        if (SUCCEEDED(hr))
            hr = Stream->Read(buffer, length, &count);
        // S_FALSE counts as success here. On a real failure Position stays where it was and the
        // caller sees 0 bytes. At position 90 of 100, a read of 64 yields 10 and moves to 100.
        if (FAILED(hr))
            return hr;
        // A short read at the end is a success with fewer bytes, as byte streams report it.
        Position += count;
        *read = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG length, ULONG* written) override
    {
        if (!written || (!buffer && length))
            return E_INVALIDARG;
        *written = 0;
        std::lock_guard<std::mutex> guard(Lock);
        HRESULT hr = MoveTo(Position);
        ULONG count = 0;
        if (SUCCEEDED(hr))
            hr = Stream->Write(buffer, length, &count);
        if (FAILED(hr))
            return hr;
        // Position advances by what the stream reports as written, which may be less than length,
        // so callers have to look at the count.
        Position += count;
        *written = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        QWORD target = 0;
        // The current position is passed in for seeks relative to it. A refused target leaves
        // Position and the caller's output unchanged.
        if (!SeekTarget(origin, offset, Position, &target))
            return E_INVALIDARG;
        Position = target;
        if (position)
            *position = target;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Flush() override
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Commits with the default flags, and the stream's result goes straight to the caller.
        return Stream->Commit(0);
    }

    // Closing changes no state; the stream's reference is held until the destructor releases it.
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    ~StreamByteStream() override { Stream->Release(); }

    // Callers hold Lock.
    HRESULT MoveTo(QWORD position)
    {
        LARGE_INTEGER move;
        move.QuadPart = (LONGLONG)position;
        return Stream->Seek(move, STREAM_SEEK_SET, nullptr);
    }

    // Guards Position and keeps each move of the stream together with the read or write that
    // follows it.
    std::mutex Lock;
    IStream* const Stream;
    QWORD Position = 0;
};

} // namespace

STDAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream)
{
    if (!byteStream)
        return E_POINTER;
    *byteStream = nullptr;
    if (!stream)
        return E_INVALIDARG;
    *byteStream = new (std::nothrow) StreamByteStream(stream);
    return *byteStream ? S_OK : E_OUTOFMEMORY;
}
