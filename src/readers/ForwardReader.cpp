/*
 * Answers positioned reads from bytes kept in memory, while the byte stream behind them is read
 * once, front to back. SyncRead has FillTo extend the kept bytes to the end of its range, either
 * in place through ReadChunk and Keep, or by queuing OnFetch, which runs the same pair on a work
 * queue and then tells the owner. Lock guards the kept bytes and the fetch state. Chunk is filled
 * without it during a fetch, which works because Fetching admits one fetch at a time and FillTo
 * then reads nothing itself.
 */
#include "readers/ForwardReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/Result.h"

namespace {

// What one read asks the byte stream for; a pipe answers with what has arrived.
constexpr uint32_t ReadChunkSize = 64 * 1024;
// The kept bytes are moved down once this much lies forgotten in front of them.
constexpr size_t CompactAt = 1024 * 1024;

} // namespace

ForwardReader::ForwardReader(IMFByteStream* byteStream) : ByteStream(byteStream)
{
    ByteStream->AddRef();
    DWORD capabilities = 0;
    // Position 0 is the first byte read from here on; a stream that cannot seek starts wherever it
    // stands.
    if (SUCCEEDED(ByteStream->GetCapabilities(&capabilities)) && (capabilities & MFBYTESTREAM_IS_SEEKABLE))
        (void)ByteStream->SetCurrentPosition(0);
    QWORD length = 0;
    if (SUCCEEDED(ByteStream->GetLength(&length)) && length <= (QWORD)INT64_MAX)
        Length_ = (int64_t)length;
}

ForwardReader::~ForwardReader() { ByteStream->Release(); }

HRESULT ForwardReader::ReadChunk(ULONG& got)
{
    got = 0;
    if (!Chunk)
        Chunk.reset(new (std::nothrow) uint8_t[ReadChunkSize]);
    if (!Chunk)
        return E_OUTOFMEMORY;
    HRESULT hr = ByteStream->Read(Chunk.get(), ReadChunkSize, &got);
    // Keep copies this many bytes out of Chunk, so a larger count would run past its end.
    got = std::min<ULONG>(got, ReadChunkSize);
    return hr;
}

HRESULT ForwardReader::Keep(ULONG got)
{
    if (got == 0) {
        // The end of the stream: from now on its length is known.
        Ended = true;
        Length_ = HeldEnd();
        return S_OK;
    }
    try {
        Bytes.insert(Bytes.end(), Chunk.get(), Chunk.get() + got);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // With Start at 0 and 33,554,432 bytes held, a chunk of 65,536 more moves Start to 65,536.
    if (HeldEnd() - Start > MaxHeldBytes)
        DropBefore(HeldEnd() - MaxHeldBytes);
    return S_OK;
}

HRESULT ForwardReader::FillTo(int64_t end)
{
    while (HeldEnd() < end && !Ended) {
        // Tested only when bytes are missing, so what was held before a failure can still be read.
        if (FAILED(Failure))
            return Failure;
        if (Asynchronous) {
            // The fetch reads on the work queue; the caller comes back when told.
            Wanted = std::max(Wanted, end);
            if (Fetching)
                return ReadPending;
            // A failure to queue is not stored in Failure, so the next read tries again.
            HRESULT hr = MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, &FetchCallback, nullptr);
            if (FAILED(hr))
                return hr;
            Fetching = true;
            return ReadPending;
        }
        ULONG got = 0;
        HRESULT hr = ReadChunk(got);
        if (FAILED(hr)) {
            Failure = hr;
            return hr;
        }
        RETURN_IF_FAILED(Keep(got));
    }
    return S_OK;
}

HRESULT ForwardReader::OnFetch(IMFAsyncResult*)
{
    // The work item holds a reference on the reader (its callback's), so the reader outlives
    // the read however late the bytes come.
    for (;;) {
        {
            AutoLock lock(Lock);
            if (Ended || FAILED(Failure) || HeldEnd() >= Wanted)
                break;
        }
        ULONG got = 0;
        HRESULT hr = ReadChunk(got); // may wait for the network: no lock is held
        AutoLock lock(Lock);
        if (SUCCEEDED(hr))
            hr = Keep(got);
        if (FAILED(hr)) {
            Failure = hr;
            break;
        }
    }
    DataArrival* owner = nullptr;
    IUnknown* unknown = nullptr;
    {
        AutoLock lock(Lock);
        // A read that raised Wanted after the loop's last check was answered ReadPending with no
        // new work item; the owner's call below is its cue to ask again.
        Fetching = false;
        owner = Owner;
        unknown = OwnerUnknown;
        // Taken under Lock, which Detach needs too, so the pointer cannot be cleared between the
        // copy and the reference.
        if (unknown)
            unknown->AddRef();
    }
    // Lock is free by now, so an owner that takes its own lock here cannot deadlock with a thread
    // holding that lock inside SyncRead.
    if (owner)
        owner->DataArrived();
    if (unknown)
        unknown->Release();
    return S_OK;
}

void ForwardReader::ReadAsynchronously(DataArrival* owner, IUnknown* unknown)
{
    AutoLock lock(Lock);
    Owner = owner;
    OwnerUnknown = unknown;
    Asynchronous = true;
}

void ForwardReader::Detach()
{
    // A fetch that has already copied the owner may still call DataArrived after this returns, on
    // its own reference.
    AutoLock lock(Lock);
    Owner = nullptr;
    OwnerUnknown = nullptr;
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
    // ReadPending is a failure code as well, so it leaves here with the buffer untouched.
    if (FAILED(hr))
        return hr;
    if (position < Start)
        return MF_E_BYTESTREAM_NOT_SEEKABLE; // the bound on what is kept passed it meanwhile
    const int64_t held = HeldEnd();
    // With the stream ended at 1000, a read of 200 at 900 copies 100 bytes and answers S_FALSE.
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
    // Start must not pass the bytes read so far, or the next chunk would be filed under the wrong
    // positions.
    position = std::min(position, HeldEnd());
    if (position <= Start)
        return;
    Head += (size_t)(position - Start);
    Start = position;
    // Dropping normally just advances Head. Waiting until half the storage is forgotten keeps the
    // bytes moved to about the number discarded: at 3 MiB stored, the erase comes at a Head of 1.5
    // MiB.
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
