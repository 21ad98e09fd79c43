#include "readers/ForwardReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What one read asks the byte stream for; a pipe answers with what has arrived.
constexpr uint32_t ReadChunk = 64 * 1024;
// The kept bytes are moved down once this much lies forgotten in front of them.
constexpr size_t CompactAt = 1024 * 1024;

} // namespace

ForwardReader::ForwardReader(IMFByteStream* byteStream) : ByteStream(byteStream)
{
    ByteStream->AddRef();
    DWORD capabilities = 0;
    if (SUCCEEDED(ByteStream->GetCapabilities(&capabilities)) && (capabilities & MFBYTESTREAM_IS_SEEKABLE))
        (void)ByteStream->SetCurrentPosition(0);
    QWORD length = 0;
    if (SUCCEEDED(ByteStream->GetLength(&length)) && length <= (QWORD)INT64_MAX)
        Length_ = (int64_t)length;
}

ForwardReader::~ForwardReader() { ByteStream->Release(); }

HRESULT ForwardReader::FillTo(int64_t end)
{
    int64_t held = Start + (int64_t)(Bytes.size() - Head);
    while (held < end && !Ended) {
        if (FAILED(Failure))
            return Failure;
        if (!Chunk)
            Chunk.reset(new (std::nothrow) uint8_t[ReadChunk]);
        if (!Chunk)
            return E_OUTOFMEMORY;
        ULONG got = 0;
        HRESULT hr = ByteStream->Read(Chunk.get(), ReadChunk, &got);
        if (FAILED(hr)) {
            Failure = hr;
            return hr;
        }
        got = std::min<ULONG>(got, ReadChunk);
        if (got == 0) {
            // The end of the stream: from now on its length is known.
            Ended = true;
            Length_ = held;
            break;
        }
        try {
            Bytes.insert(Bytes.end(), Chunk.get(), Chunk.get() + got);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        held += got;
        if (held - Start > MaxHeldBytes)
            DropBefore(held - MaxHeldBytes);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ForwardReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (length < 0 || position < 0)
        return E_INVALIDARG;
    AutoLock lock(Lock);
    if (position < Start)
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    if (position > INT64_MAX - length)
        return S_FALSE;
    HRESULT hr = FillTo(position + length);
    if (FAILED(hr))
        return hr;
    if (position < Start)
        return MF_E_BYTESTREAM_NOT_SEEKABLE; // the bound on what is kept passed it meanwhile
    const int64_t held = Start + (int64_t)(Bytes.size() - Head);
    const int64_t available = held > position ? std::min<int64_t>(held - position, length) : 0;
    if (available > 0)
        std::memcpy(buffer, Bytes.data() + Head + (position - Start), (size_t)available);
    return available == length ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE ForwardReader::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    AutoLock lock(Lock);
    *total = Length_;
    *available = Length_;
    return S_OK;
}

void ForwardReader::Forget(int64_t position)
{
    AutoLock lock(Lock);
    DropBefore(position);
}

void ForwardReader::DropBefore(int64_t position)
{
    const int64_t held = Start + (int64_t)(Bytes.size() - Head);
    position = std::min(position, held);
    if (position <= Start)
        return;
    Head += (size_t)(position - Start);
    Start = position;
    if (Head >= CompactAt && Head >= Bytes.size() / 2) {
        Bytes.erase(Bytes.begin(), Bytes.begin() + (std::ptrdiff_t)Head);
        Head = 0;
        if (Bytes.capacity() > 2 * Bytes.size() + CompactAt)
            Bytes.shrink_to_fit();
    }
}

int64_t ForwardReader::HeldFrom()
{
    AutoLock lock(Lock);
    return Start;
}

size_t ForwardReader::HeldBytes()
{
    AutoLock lock(Lock);
    return Bytes.size() - Head;
}
