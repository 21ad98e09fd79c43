// IStreamReader over a local file read with Win32 file calls, through read-ahead windows. Every
// operation holds the reader's lock, so positioning, reading and the windows are one step even
// with two threads.
#pragma once

#include "readers/ReaderBase.h"
#include "readers/ReadAheadWindows.h"
#include "readers/ReadGate.h"
#include "support/CriticalSection.h"

class CFileReader final : public ReaderBase, private ReadAheadSource {
public:
    CFileReader();

    // Opens the path for reading, sharing it with readers, writers and deletion: a recorder may
    // still be writing the file, and a player holding it must not lock the recorder out.
    HRESULT Open(LPCWSTR path);

    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;

    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition) override;

    void STDMETHODCALLTYPE LockReads() override { Lock.Lock(); }
    void STDMETHODCALLTYPE UnlockReads() override { Lock.Unlock(); }
    HRESULT STDMETHODCALLTYPE SyncReadHeld(LONGLONG position, LONG length, BYTE* buffer) override;
    // While a file call waits (a file on a share), both locks are given up: the owner's
    // operations run one at a time, so no other caller reads through this reader meanwhile.
    void STDMETHODCALLTYPE SetReadGate(ReadGate* gate) override { Gate = gate; }
    void STDMETHODCALLTYPE ReadAhead(LONGLONG position, LONG length) override;
    HRESULT STDMETHODCALLTYPE SyncReadSized(LONGLONG position, LONG length, BYTE* buffer) override;

private:
    ~CFileReader() override;

    HRESULT ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count) override;
    int64_t AvailableNow() override;

    HANDLE File = INVALID_HANDLE_VALUE;
    CritSec Lock;
    ReadGate* Gate = nullptr;
    ReadAheadWindows Windows;
    // Where the last read left the file pointer, so that a read right after it needs no
    // positioning call; -1 when not known (Seek and SetPointer move it).
    int64_t FilePointer = -1;
};
