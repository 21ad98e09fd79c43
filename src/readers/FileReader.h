// IStreamReader over a local file read with Win32 file calls, through read-ahead windows. Every
// operation holds the reader's lock, so positioning, reading and the windows are one step even
// with two threads.
#pragma once

#include "readers/IStreamReader.h"
#include "readers/ReadAheadWindows.h"
#include "support/CriticalSection.h"

class CFileReader final : public IStreamReader, private ReadAheadSource {
public:
    CFileReader();

    // Opens the path for reading, sharing with other readers but not with writers.
    HRESULT Open(LPCWSTR path);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                               IMemAllocator** actual) override;
    HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition) override;

    void STDMETHODCALLTYPE LockReads() override { Lock.Lock(); }
    void STDMETHODCALLTYPE UnlockReads() override { Lock.Unlock(); }
    HRESULT STDMETHODCALLTYPE SyncReadHeld(LONGLONG position, LONG length, BYTE* buffer) override;

private:
    ~CFileReader();

    HRESULT ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count) override;
    int64_t AvailableNow() override;

    LONG RefCount = 1;
    HANDLE File = INVALID_HANDLE_VALUE;
    CritSec Lock;
    ReadAheadWindows Windows;
    // Where the last read left the file pointer, so that a read right after it needs no
    // positioning call; -1 when not known (Seek and SetPointer move it).
    int64_t FilePointer = -1;
};
