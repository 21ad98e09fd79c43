/*
 * Serves a byte vector as an IMFByteStream whose length, seekability, failures and blocking the
 * test controls. Reads are synchronous and may block on Changed until the test appends data, ends
 * the stream or lifts a hold; the same condition tells the test that a read has begun to wait.
 * Lock guards the data, the position and the settings that reads depend on. Asynchronous and
 * writing calls are refused.
 */
#include "support/TestByteStream.h"

#include <chrono>
#include <cstring>

namespace flvtest {

TestByteStream::TestByteStream(std::vector<uint8_t> data) : Data(std::move(data)) {}

TestByteStream::~TestByteStream()
{
    if (Attributes)
        Attributes->Release();
}

void TestByteStream::SetAttributes(IMFAttributes* attributes)
{
    // The new reference comes first: if the same store is set again, releasing it first could
    // destroy it.
    if (attributes)
        attributes->AddRef();
    if (Attributes)
        Attributes->Release();
    Attributes = attributes;
}

HRESULT STDMETHODCALLTYPE TestByteStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream)) {
        *ppv = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    // A separate store stands in for the byte stream's own attributes.
    if (Attributes && IsEqualIID(riid, IID_IMFAttributes)) {
        *ppv = Attributes;
        Attributes->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestByteStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE TestByteStream::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE TestByteStream::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *capabilities = Capabilities;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::GetLength(QWORD* length)
{
    if (!length)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    ++GetLengthCount;
    // A set failure comes first, then the unknown length (all bits set), then a nonzero
    // ReportedLength, then the real size. With 1000 bytes of data and a ReportedLength of 4000,
    // the answer is 4000.
    if (FAILED(GetLengthFailure))
        return GetLengthFailure;
    *length = UnknownLength ? ~(QWORD)0 : ReportedLength ? ReportedLength : (QWORD)Data.size();
    return S_OK;
}

void TestByteStream::Append(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(Lock);
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    Changed.notify_all();
}

void TestByteStream::SetCapabilities(DWORD capabilities)
{
    std::lock_guard<std::mutex> guard(Lock);
    Capabilities = capabilities;
}

void TestByteStream::WaitAtEnd(bool wait)
{
    std::lock_guard<std::mutex> guard(Lock);
    Waits = wait;
    Changed.notify_all();
}

void TestByteStream::EndHere()
{
    std::lock_guard<std::mutex> guard(Lock);
    Ended = true;
    Changed.notify_all();
}

void TestByteStream::HoldReadsFrom(uint64_t position)
{
    std::lock_guard<std::mutex> guard(Lock);
    HeldFrom = position;
    Changed.notify_all();
}

// No end of a read lies above UINT64_MAX, so this lifts the hold altogether.
void TestByteStream::ReleaseHeldReads() { HoldReadsFrom(UINT64_MAX); }

bool TestByteStream::WaitUntilAReadWaits(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(Lock);
    // Ended stops the wait early but gives false, as reads no longer wait at the end of the data.
    return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Waiting > 0 || Ended; }) &&
           !Ended;
}

HRESULT STDMETHODCALLTYPE TestByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TestByteStream::GetCurrentPosition(QWORD* position)
{
    if (!position)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *position = Position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::SetCurrentPosition(QWORD position)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Calls are numbered from 1, and those that fail count too.
    uint32_t call = ++SetPositionCount;
    if (call == SetPositionFailCall)
        return SetPositionFailure;
    if (NthCallFails(call))
        return EveryNthFailure;
    // A position past the end is accepted unless a failure is set for it; Read then finds 0 bytes
    // available.
    if (position > Data.size() && FAILED(PastEndFailure))
        return PastEndFailure;
    // Without the seekable capability, setting the position it already has still succeeds.
    if (!(Capabilities & MFBYTESTREAM_IS_SEEKABLE) && position != Position) {
        ++Refused;
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    Position = position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::IsEndOfStream(BOOL* endOfStream)
{
    if (!endOfStream)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *endOfStream = Position >= Data.size();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::Read(BYTE* buffer, ULONG length, ULONG* read)
{
    if (!buffer || !read)
        return E_POINTER;
    std::unique_lock<std::mutex> guard(Lock);
    *read = 0;
    if (Waits && Position >= Data.size() && !Ended) {
        // Raised before the notification, so that WaitUntilAReadWaits sees it. The wait gives up
        // Lock, which lets Append, EndHere or WaitAtEnd in to end it.
        ++Waiting;
        Changed.notify_all();
        Changed.wait(guard, [&] { return !Waits || Position < Data.size() || Ended; });
        --Waiting;
    }
    // The requested range counts, not the bytes there are: held from 1000, a read of 200 at 800
    // goes through and one of 201 waits.
    if (Position + length > HeldFrom) {
        ++Waiting;
        Changed.notify_all();
        Changed.wait(guard, [&] { return Position + length <= HeldFrom; });
        --Waiting;
    }
    // Numbered after the waits, so a blocked read gets its number when it goes on, not when it
    // came in.
    uint32_t call = ++ReadCount;
    if (call == ReadFailCall)
        return ReadFailure;
    if (NthCallFails(call))
        return EveryNthFailure;
    // The test keeps the unsigned subtraction from wrapping when the position is past the end.
    // With 100 bytes, position 90, a length of 64 and a limit of 4, 10 are available and 4 are
    // delivered.
    uint64_t available = Position < Data.size() ? Data.size() - Position : 0;
    uint64_t count = length < available ? length : available;
    if (ReadLimit && count > ReadLimit)
        count = ReadLimit;
    if (count)
        std::memcpy(buffer, Data.data() + Position, (size_t)count);
    // Once the log is full, reads still count in the totals below.
    if (ReadLog.size() < MaxLoggedReads)
        ReadLog.push_back({Position, count});
    Position += count;
    BytesDelivered += count;
    // The highest position a read has reached; going back does not lower it.
    Furthest = Position > Furthest ? Position : Furthest;
    *read = (ULONG)count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TestByteStream::EndRead(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TestByteStream::Write(const BYTE*, ULONG, ULONG*) { return E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE TestByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestByteStream::EndWrite(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TestByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                               QWORD* position)
{
    std::lock_guard<std::mutex> guard(Lock);
    // An origin other than msoCurrent counts from the beginning.
    LONGLONG base = origin == msoCurrent ? (LONGLONG)Position : 0;
    if (base + offset < 0)
        return E_INVALIDARG;
    // Same rule as in SetCurrentPosition, but a Seek neither advances SetPositionCount nor meets
    // the failures set for it.
    if (!(Capabilities & MFBYTESTREAM_IS_SEEKABLE) && (uint64_t)(base + offset) != Position) {
        ++Refused;
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    Position = (uint64_t)(base + offset);
    if (position)
        *position = Position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestByteStream::Flush()
{
    ++FlushCount;
    return FlushResult;
}

HRESULT STDMETHODCALLTYPE TestByteStream::Close() { return S_OK; }

} // namespace flvtest
