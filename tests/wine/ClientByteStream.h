// A byte stream that the Wine client makes itself, as an application that brings its own bytes
// does (a network stack of its own, a pipe, a cache): it tells the capabilities and the length of
// its kind, gives a few bytes at a time if asked to, and may hold every read from a position on
// until it is released, so that the source can be driven while one of its reads waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace wineclient {

struct ByteStreamKind {
    const char* Name;
    bool Seekable;
    bool LengthKnown;
    bool SlowSeek;
    ULONG MostPerRead; // 0: as much as asked
};

// seekable, forward (cannot seek, knows its length), unknown-length (seeks, no length), pipe
// (neither), slow-seek, trickle (7 bytes a read); null for another name.
const ByteStreamKind* FindByteStreamKind(const std::string& name);

// Where the bytes come from: read in order or, where the kind seeks, anywhere. A read may wait.
class ByteOrigin {
public:
    virtual ~ByteOrigin() = default;
    virtual HRESULT ReadAt(QWORD position, BYTE* buffer, ULONG length, ULONG* read) = 0;
    // Its length, or ~0 when it does not know one.
    virtual QWORD Length() = 0;
};

// The bytes of a file, read whole when made.
class MemoryOrigin final : public ByteOrigin {
public:
    HRESULT Load(const std::wstring& path);
    HRESULT ReadAt(QWORD position, BYTE* buffer, ULONG length, ULONG* read) override;
    QWORD Length() override { return Bytes.size(); }

private:
    std::vector<BYTE> Bytes;
};

class ClientByteStream final : public IMFByteStream {
public:
    // Takes the origin; created with a count of 1. From `holdAt` on (-1: never), a read is
    // counted as waiting, and with `holdUntilReleased` waits for Release(); either way
    // HoldReached() is set when such a read begins.
    ClientByteStream(const ByteStreamKind& kind, ByteOrigin* origin, int64_t holdAt, bool holdUntilReleased);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) override;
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

    // Lets the held reads go on.
    void ReleaseHold() { SetEvent(Released); }
    // Holds the reads from `position` on from now (as a network stream that stalls later).
    void HoldFrom(int64_t position) { HoldAt.store(position); }
    // Set when a read from the hold's position on has begun; ReadReturned when one has ended.
    HANDLE HoldReached() const { return Reached; }
    HANDLE ReadReturned() const { return Returned; }
    // Reads from the hold's position on that have begun and not ended.
    LONG ReadsWaiting() const { return Waiting; }
    LONG References() const { return RefCount; }
    LONG ReadCount() const { return Reads; }
    LONGLONG ByteCount();
    LONG RefusedPositions() const { return Refused; }

private:
    ~ClientByteStream();
    HRESULT MoveTo(QWORD position);

    LONG RefCount = 1;
    const ByteStreamKind Kind;
    ByteOrigin* Origin;
    std::atomic<int64_t> HoldAt;
    HANDLE Released, Reached, Returned;
    std::mutex Lock; // the position and the counts; never held across the origin's read
    QWORD Position = 0;
    bool Ended = false;
    LONGLONG Bytes = 0;
    volatile LONG Waiting = 0;
    volatile LONG Reads = 0;
    volatile LONG Refused = 0;
};

} // namespace wineclient
