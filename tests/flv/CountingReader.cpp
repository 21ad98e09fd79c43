#include "flv/CountingReader.h"

#include <cstring>

namespace flvtest {

CountingReader::CountingReader(Bytes data) : Image(std::move(data)) {}

void CountingReader::ResetCounts()
{
    ReadCount = FieldReadCount = UnsoundCount = 0;
    Bulk.clear();
    FailAt = 0;
}

HRESULT STDMETHODCALLTYPE CountingReader::QueryInterface(REFIID, void** ppv)
{
    if (ppv)
        *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CountingReader::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE CountingReader::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE CountingReader::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CountingReader::Request(IMediaSample*, DWORD_PTR) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::SyncReadAligned(IMediaSample*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    ++ReadCount;
    if (position < 0 || length < 1 || !buffer) {
        ++UnsoundCount;
        return E_INVALIDARG;
    }
    if (length <= 15)
        ++FieldReadCount;
    else
        Bulk.push_back({position, length});
    if (ReadCount == FailAt)
        return FailNthResult;
    if (FailPosition >= position && FailPosition < position + length)
        return FailResult;
    int64_t size = (int64_t)Image.size();
    int64_t available = position < size ? size - position : 0;
    int64_t count = length < available ? length : available;
    if (count > 0)
        std::memcpy(buffer, Image.data() + position, (size_t)count);
    return count < length ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE CountingReader::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    if (FAILED(LengthResult))
        return LengthResult;
    LONGLONG length = ReportedLength == -2 ? (LONGLONG)Image.size() : ReportedLength;
    *total = length;
    *available = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CountingReader::BeginFlush() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::EndFlush() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::Flush() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CountingReader::SetPointer(LONGLONG, DWORD, LONGLONG*) { return E_NOTIMPL; }

} // namespace flvtest
