// An IMFByteStream over a local file that counts what its reader asks of it. It offers no
// attribute store, so the handler finds no origin name and the source reads through it.
#pragma once

#include <atomic>
#include <string>

#include "Figures.h"
#include "platform.h"

namespace qmxbench {

class CountingByteStream final : public IMFByteStream {
public:
    // Created with a reference count of 1; a file that cannot be opened gives a stream whose reads fail.
    explicit CountingByteStream(const std::string& path);

    bool IsOpen() const { return Fd >= 0; }
    // Reads, bytes and non-sequential reads so far; the source reads on its work-queue threads.
    ReadCounts Counts() const { return {Bytes.load(), Reads.load(), Jumps.load()}; }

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

private:
    ~CountingByteStream();

    LONG RefCount = 1;
    int Fd = -1;
    QWORD Size = 0;
    QWORD Position = 0;
    QWORD LastReadEnd = 0;
    std::atomic<uint64_t> Bytes{0}, Reads{0}, Jumps{0};
};

} // namespace qmxbench
