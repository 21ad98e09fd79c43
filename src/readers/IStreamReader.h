// The reader through which every byte of the file is read: the DirectShow reader interface
// with three operations of our own at the end. Slot order is the binary layout.
#pragma once

#include "platform.h"

class ReadGate;

struct IStreamReader : public IAsyncReader {
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                           QWORD* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition) = 0;

    // For a caller whose many small reads come in one stretch (a parse run): the reader's own
    // lock, where it has one, taken once around them, each then read with SyncReadHeld. A reader
    // without a lock of its own needs nothing.
    virtual void STDMETHODCALLTYPE LockReads() {}
    virtual void STDMETHODCALLTYPE UnlockReads() {}
    // SyncRead between LockReads and UnlockReads.
    virtual HRESULT STDMETHODCALLTYPE SyncReadHeld(LONGLONG position, LONG length, BYTE* buffer)
    {
        return SyncRead(position, length, buffer);
    }
    // SyncRead for a probe of a few bytes far from the other reads: what a window holds comes
    // from it, the rest is read as asked, filling no window.
    virtual HRESULT STDMETHODCALLTYPE SyncReadSized(LONGLONG position, LONG length, BYTE* buffer)
    {
        return SyncRead(position, length, buffer);
    }
    // The owner whose lock the reader gives up while it waits for data (none: it keeps every lock).
    virtual void STDMETHODCALLTYPE SetReadGate(ReadGate*) {}
    // A hint that the next small reads fall between `position` and `position + length`: a
    // reader with read-ahead windows fills one with them in one read. Failures are left to the
    // reads that follow.
    virtual void STDMETHODCALLTYPE ReadAhead(LONGLONG /*position*/, LONG /*length*/) {}
};

// LockReads for a scope.
class ReadsHeld {
public:
    explicit ReadsHeld(IStreamReader* reader) : Reader(reader) { Reader->LockReads(); }
    ~ReadsHeld() { Reader->UnlockReads(); }
    ReadsHeld(const ReadsHeld&) = delete;
    ReadsHeld& operator=(const ReadsHeld&) = delete;

private:
    IStreamReader* Reader;
};
