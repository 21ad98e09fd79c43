// An IMFByteStream over a byte vector that fails or cuts short chosen calls, so that every
// error path of a reader can be driven.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform.h"

namespace flvtest {

class TestByteStream : public IMFByteStream {
public:
    // Created with a reference count of 1.
    explicit TestByteStream(std::vector<uint8_t> data);

    // Calls are counted from 1 for each kind; 0 means never.
    void FailSetPositionAt(uint32_t call, HRESULT result) { SetPositionFailCall = call, SetPositionFailure = result; }
    void FailReadAt(uint32_t call, HRESULT result) { ReadFailCall = call, ReadFailure = result; }
    // Every n-th call of each kind fails (0 turns it off).
    void FailEveryNthCall(uint32_t n, HRESULT result) { EveryNth = n, EveryNthFailure = result; }
    // Reads deliver at most this many bytes (0: no limit).
    void LimitReadsTo(uint32_t bytes) { ReadLimit = bytes; }
    void ReportUnknownLength(bool unknown) { UnknownLength = unknown; }
    // The length reported whatever the data holds so far (0: what it holds), as a download
    // knows its length before its bytes have come.
    void ReportLength(uint64_t length) { ReportedLength = length; }
    void FailGetLength(HRESULT result) { GetLengthFailure = result; }
    // Positions beyond the end are refused with this result (S_OK: accepted, as files are).
    void RefusePositionsPastEnd(HRESULT result) { PastEndFailure = result; }
    void SetFlushResult(HRESULT result) { FlushResult = result; }
    // More data at the end, as a recording in progress or a download gets it; wakes a read
    // that waits at the end.
    void Append(const std::vector<uint8_t>& bytes);
    // The capabilities reported (readable and seekable by default). Without
    // MFBYTESTREAM_IS_SEEKABLE, as a pipe: a position other than the current one is refused.
    void SetCapabilities(DWORD capabilities);
    // As a pipe or a live stream: a read at the end waits until more is appended or the end
    // is declared (EndHere), instead of reporting the end.
    void WaitAtEnd(bool wait);
    void EndHere();
    // As a network stream that stalls: a read that reaches past the position waits until the
    // reads are let go (ReleaseHeldReads), though the bytes are there.
    void HoldReadsFrom(uint64_t position);
    void ReleaseHeldReads();
    // Waits until a read waits at the end: false after the timeout, or once the end is declared.
    bool WaitUntilAReadWaits(uint32_t timeoutMs);
    // Reads waiting at the end now.
    uint32_t ReadsWaiting() const { return Locked(Waiting); }
    // Positions the source asked for that a stream without seeking refused.
    uint32_t RefusedPositions() const { return Locked(Refused); }
    // The store that QueryInterface hands out for IMFAttributes (none by default); referenced.
    void SetAttributes(IMFAttributes* attributes);

    // Under the lock: the source may still read ahead on the platform's threads.
    uint32_t ReadCalls() const { return Locked(ReadCount); }
    uint32_t SetPositionCalls() const { return Locked(SetPositionCount); }
    uint32_t FlushCalls() const { return Locked(FlushCount); }
    uint32_t GetLengthCalls() const { return Locked(GetLengthCount); }
    uint64_t BytesRead() const { return Locked(BytesDelivered); }
    // The end of the furthest bytes a read delivered.
    uint64_t FurthestRead() const { return Locked(Furthest); }
    // The first reads (up to MaxLoggedReads): where each began and the bytes it delivered.
    struct ReadRecord {
        uint64_t Position;
        uint64_t Count;
    };
    static constexpr size_t MaxLoggedReads = 4096;
    std::vector<ReadRecord> FirstReads() const { return Locked(ReadLog); }
    // Interlocked, as the count changes on the platform's threads.
    LONG References() { return InterlockedCompareExchange(&RefCount, 0, 0); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) override;
    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                        IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG length, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                         IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* position) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Close() override;

protected:
    virtual ~TestByteStream();

private:
    bool NthCallFails(uint32_t call) const { return EveryNth && call % EveryNth == 0; }

    mutable std::mutex Lock;
    template <class T>
    T Locked(const T& value) const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return value;
    }
    std::vector<uint8_t> Data;
    uint64_t Position = 0;
    LONG RefCount = 1;
    uint32_t SetPositionFailCall = 0, ReadFailCall = 0, EveryNth = 0, ReadLimit = 0;
    HRESULT SetPositionFailure = E_FAIL, ReadFailure = E_FAIL, EveryNthFailure = E_FAIL;
    HRESULT GetLengthFailure = S_OK, PastEndFailure = S_OK, FlushResult = S_OK;
    bool UnknownLength = false;
    uint64_t ReportedLength = 0;
    DWORD Capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    bool Waits = false, Ended = false;
    uint64_t HeldFrom = UINT64_MAX;
    uint32_t Waiting = 0, Refused = 0;
    std::condition_variable Changed;
    uint32_t ReadCount = 0, SetPositionCount = 0, FlushCount = 0, GetLengthCount = 0;
    uint64_t BytesDelivered = 0;
    uint64_t Furthest = 0;
    std::vector<ReadRecord> ReadLog;
    IMFAttributes* Attributes = nullptr;
};

} // namespace flvtest
