// SHCreateMemStream: a COM stream over a growable copy of a memory block, safe to share
// between threads.
#include "mf_ref_counted.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Data holds the bytes and Position is the one cursor that Read, Write, Seek and CopyTo share.
// Lock guards both, so each call is atomic, but a Seek followed by a Read is two calls and another
// thread can move the cursor in between.
class MemoryStream : public qmx_native::RefCounted<IStream> {
public:
    explicit MemoryStream(std::vector<BYTE> data) : Data(std::move(data)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IStream>(this, riid, ppv, {&IID_ISequentialStream, &IID_IStream});
    }

    // A short read is a success with S_FALSE: asking for 10 bytes at position 6 of 8 copies 2. At
    // or past the end it copies none.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(Lock);
        ULONG count = 0;
        if (Position < Data.size())
            count = (ULONG)std::min<ULONGLONG>(size, Data.size() - Position);
        if (count)
            std::memcpy(buffer, Data.data() + Position, count);
        Position += count;
        if (read)
            *read = count;
        return count == size ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(Lock);
        // Cleared before the buffer grows, so a failed write reports 0 bytes.
        if (written)
            *written = 0;
        // An empty write leaves the size alone, even with the cursor past the end.
        if (size) {
            try {
                if (Data.size() < Position + size)
                    Data.resize(Position + size);
            } catch (...) {
                return STG_E_MEDIUMFULL;
            }
            std::memcpy(Data.data() + Position, buffer, size);
            Position += size;
        }
        if (written)
            *written = size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        LONGLONG base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = (LONGLONG)Position;
        else if (origin == STREAM_SEEK_END)
            base = (LONGLONG)Data.size();
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        LONGLONG offset = move.QuadPart;
        // Refuses a target before the start or beyond INT64_MAX while Position is still unchanged:
        // from 10, a move of -11 fails and -10 lands on 0. A target past the end of the data is
        // allowed.
        if (offset < 0 ? base < -offset : base > INT64_MAX - offset)
            return STG_E_INVALIDFUNCTION;
        Position = (ULONGLONG)(base + offset);
        if (position)
            position->QuadPart = Position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        try {
            // Growth is zero-filled. The cursor stays put, so after shrinking it may lie past the
            // end.
            Data.resize((size_t)size.QuadPart);
        } catch (...) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* destination, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        if (!destination)
            return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        {
            std::lock_guard<std::mutex> guard(Lock);
            ULONGLONG available = Position < Data.size() ? Data.size() - Position : 0;
            // Takes the smallest of the request, the bytes left and what a ULONG can count, since
            // Write takes its size as a ULONG.
            ULONGLONG count = std::min<ULONGLONG>(std::min<ULONGLONG>(size.QuadPart, available), 0xFFFFFFFFu);
            try {
                chunk.assign(Data.begin() + (ptrdiff_t)Position, Data.begin() + (ptrdiff_t)(Position + count));
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            // The cursor moves before the destination is written, so a failed or short write there
            // does not move it back.
            Position += count;
        }
        ULONG copied = 0;
        // Written outside our lock, since the destination may be this very stream.
        HRESULT hr = destination->Write(chunk.data(), (ULONG)chunk.size(), &copied);
        if (read)
            read->QuadPart = chunk.size();
        if (written)
            written->QuadPart = copied;
        return hr;
    }

    // Writes go straight into Data, so there is nothing pending to commit.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        // Zeroing also leaves the name pointer null whatever the flags ask, so the caller has no
        // name to free.
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        std::lock_guard<std::mutex> guard(Lock);
        stat->cbSize.QuadPart = Data.size();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        // Cleared so that the caller is not left with a stale pointer after the refusal.
        if (copy)
            *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    std::mutex Lock;
    std::vector<BYTE> Data;
    ULONGLONG Position = 0;
};

} // namespace

IStream* SHCreateMemStream(const BYTE* data, UINT size)
{
    try {
        std::vector<BYTE> copy;
        // A null block gives an empty stream, whatever the size says.
        if (data)
            copy.assign(data, data + size);
        return new MemoryStream(std::move(copy));
    } catch (...) {
        return nullptr;
    }
}
