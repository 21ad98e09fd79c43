// IStreamReader over a byte stream that cannot seek or whose length is unknown: a pipe, a live
// HTTP stream. The byte stream is read once, front to back, as the reads reach further; the bytes
// are kept from the earliest position the source may still read (Forget), so that the two
// streams' cursors and the backward steps of the start search are served from memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readers/ReaderBase.h"
#include "source/AsyncCallback.h"
#include "support/CriticalSection.h"

// The answer of a read whose bytes are on their way: the reader fetches them on a work queue and
// tells its owner when they have come (ReadAsynchronously).
constexpr HRESULT ReadPending = (HRESULT)0x800703E5L; // HRESULT_FROM_WIN32(ERROR_IO_PENDING)

// Whom a reader that fetches on its own tells that bytes have come.
class DataArrival {
public:
    // Called on the fetching thread, with no lock of the reader held, on a reference the
    // reader took while the owner was still attached.
    virtual void DataArrived() = 0;

protected:
    ~DataArrival() = default;
};

class ForwardReader final : public ReaderBase {
public:
    // The length reported while the byte stream gives none and its end has not been met: no
    // bound, the reads find the end.
    static constexpr int64_t UnknownLength = INT64_MAX;
    // However far a cursor lags, no more than this is kept: a stream whose next tag never comes
    // must not hold the whole of a live stream in memory. The storage is compacted once half of
    // it lies behind the bytes kept, so it may reach about twice this.
    static constexpr int64_t MaxHeldBytes = 32 * 1024 * 1024;

    // Takes its own reference on the byte stream; a seekable one is read from its start.
    explicit ForwardReader(IMFByteStream* byteStream);

    // S_OK, S_FALSE when the data ends first, MF_E_BYTESTREAM_NOT_SEEKABLE for bytes already
    // forgotten, or the byte stream's failure.
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    // The byte stream's length; UnknownLength until the end is met when it has none.
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;

    HRESULT STDMETHODCALLTYPE Flush() override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) override
    {
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG, DWORD, LONGLONG*) override { return MF_E_BYTESTREAM_NOT_SEEKABLE; }

    // From now on a read of bytes that have not come answers ReadPending at once, instead of
    // waiting for them under its caller's locks: they are fetched on a work queue for long
    // functions, and `owner` is told when they are in. owner is referenced through `unknown`.
    void ReadAsynchronously(DataArrival* owner, IUnknown* unknown);
    // The owner goes: a fetch that completes later tells nobody.
    void Detach();

    // The bytes before `position` are not read again.
    void Forget(int64_t position);
    // The first position still held.
    int64_t HeldFrom();
    // Bytes held now, for the memory bound's tests.
    size_t HeldBytes();

private:
    ~ForwardReader() override;

    // Reads on until `end` is held, the byte stream ends or fails.
    HRESULT FillTo(int64_t end);
    void DropBefore(int64_t position);
    int64_t HeldEnd() const { return Start + (int64_t)(Bytes.size() - Head); }
    // One read of the byte stream into Chunk, made without Lock; the bytes are added under it.
    HRESULT ReadChunk(ULONG& got);
    HRESULT Keep(ULONG got);
    HRESULT OnFetch(IMFAsyncResult* result);

    IMFByteStream* ByteStream;
    CritSec Lock; // the source's parse runs and the opening scan take turns, and Forget comes between
    std::vector<uint8_t> Bytes; // Bytes[Head...] are the positions from Start on
    std::unique_ptr<uint8_t[]> Chunk; // one byte stream read
    size_t Head = 0;
    int64_t Start = 0;
    int64_t Length_ = UnknownLength;
    bool Ended = false;
    HRESULT Failure = S_OK; // a failed byte stream read, answered again to every later read

    bool Asynchronous = false;
    bool Fetching = false;  // a fetch is queued or reading
    int64_t Wanted = 0;     // the fetch goes on until the bytes before this have come
    DataArrival* Owner = nullptr;
    IUnknown* OwnerUnknown = nullptr; // not referenced: Detach comes before the owner goes
    MediaFoundationSamples::AsyncCallback<ForwardReader> FetchCallback{this, &ForwardReader::OnFetch};
};
