// IStreamReader over the platform byte stream, through read-ahead windows. Takes no lock: its
// callers run one at a time (the source's operations), and every read positions the stream first.
#pragma once

#include "readers/ReaderBase.h"
#include "readers/ReadAheadWindows.h"
#include "readers/ReadGate.h"

class StreamReader final : public ReaderBase, private ReadAheadSource {
public:
    // Takes its own reference on the byte stream (which may be null); starts with a count of 1.
    explicit StreamReader(IMFByteStream* byteStream);

    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
    void STDMETHODCALLTYPE ReadAhead(LONGLONG position, LONG length) override;
    HRESULT STDMETHODCALLTYPE SyncReadSized(LONGLONG position, LONG length, BYTE* buffer) override;

    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition) override;
    // A byte stream over the network may stall: its reads are made without the owner's lock.
    void STDMETHODCALLTYPE SetReadGate(ReadGate* gate) override { Gate = gate; }

private:
    ~StreamReader() override;

    // A byte stream may give fewer bytes than asked before its end; the windows read again.
    HRESULT ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count) override;
    int64_t AvailableNow() override;

    IMFByteStream* ByteStream;
    ReadGate* Gate = nullptr;
    ReadAheadWindows Windows;
};
