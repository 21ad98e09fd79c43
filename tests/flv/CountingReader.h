// An IStreamReader over bytes in memory that counts its reads, remembers the bulk ones and
// fails chosen reads, so that tests can count the steps of a walk or a seek.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readers/IStreamReader.h"
#include "support/FlvBytes.h"

namespace flvtest {

class CountingReader final : public IStreamReader {
public:
    // Created with a reference count of 1.
    explicit CountingReader(Bytes data);

    struct BulkRead {
        int64_t Position;
        LONG Length;
    };

    // All SyncRead calls, and those of at most 15 bytes (a tag's element or one of its fields).
    uint32_t Reads() const { return ReadCount; }
    uint32_t FieldReads() const { return FieldReadCount; }
    // Reads of more than 15 bytes (payloads, scan chunks), in order.
    const std::vector<BulkRead>& BulkReads() const { return Bulk; }
    // Reads asked for at a negative position or with a length below 1: never sound.
    uint32_t UnsoundReads() const { return UnsoundCount; }
    void ResetCounts();

    // Every read that touches the byte at `position` fails with `result`.
    void FailReadsCovering(int64_t position, HRESULT result) { FailPosition = position, FailResult = result; }
    // The n-th read from now (1 = the next) fails with `result`.
    void FailNthRead(uint32_t n, HRESULT result) { FailAt = ReadCount + n, FailNthResult = result; }
    void FailLength(HRESULT result) { LengthResult = result; }
    // Lengths reported instead of the data's size (both total and available).
    void ReportLength(int64_t length) { ReportedLength = length; }
    const Bytes& Data() const { return Image; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override;
    HRESULT STDMETHODCALLTYPE Request(IMediaSample*, DWORD_PTR) override;
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override;
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample*) override;
    // S_OK, S_FALSE with the bytes there were when the data ends first, E_INVALIDARG for an
    // unsound request, or an injected failure.
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) override;
    HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG, DWORD, LONGLONG*) override;

private:
    ~CountingReader() = default;

    Bytes Image;
    LONG RefCount = 1;
    uint32_t ReadCount = 0, FieldReadCount = 0, UnsoundCount = 0;
    std::vector<BulkRead> Bulk;
    int64_t FailPosition = -1;
    HRESULT FailResult = E_FAIL;
    uint32_t FailAt = 0;
    HRESULT FailNthResult = E_FAIL;
    HRESULT LengthResult = S_OK;
    int64_t ReportedLength = -2; // -2: the data's size
};

// Releases the reader's creation reference at the end of a scope.
struct ReaderReleaser {
    void operator()(IStreamReader* reader) const { reader->Release(); }
};
using CountingReaderPtr = std::unique_ptr<CountingReader, ReaderReleaser>;

inline CountingReaderPtr MakeCountingReader(Bytes data) { return CountingReaderPtr(new CountingReader(std::move(data))); }

} // namespace flvtest
