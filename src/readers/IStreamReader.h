// The reader through which every byte of the file is read: the DirectShow reader interface
// with three operations of our own at the end. Slot order is the binary layout.
#pragma once

#include "platform.h"

struct IStreamReader : public IAsyncReader {
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                           QWORD* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition) = 0;
};
