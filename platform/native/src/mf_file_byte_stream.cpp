// The byte stream of MFCreateFile, over a Win32 file handle, so that the file calls' share modes
// apply between it and other handles of the process. Each call holds the stream's lock, so one
// stream may be shared between threads.
#include "mf_byte_stream_base.h"

#include <mutex>
#include <new>

namespace {

// Keeps its own Position and moves the file pointer to it before each transfer, so seeking merely
// changes a number. The public methods take Lock themselves and must not call one another while
// holding it; FileLength and MoveTo exist for use under the lock. After Close, calls that need the
// file return MF_E_SHUTDOWN.
class FileByteStream : public qmx_native::ByteStreamBase {
public:
    // Takes ownership of the handle, which Close or the destructor closes.
    FileByteStream(HANDLE file, bool writable) : File(file), Writable(writable) {}

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override
    {
        if (!capabilities)
            return E_POINTER;
        *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_DOES_NOT_USE_NETWORK |
                        (Writable ? MFBYTESTREAM_IS_WRITABLE : 0);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        return FileLength(length);
    }

    // The platform's file byte stream does not resize its file either.
    HRESULT STDMETHODCALLTYPE SetLength(QWORD) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override
    {
        if (!position)
            return E_POINTER;
        // Needs no open file, so the last position can still be read after Close.
        std::lock_guard<std::mutex> guard(Lock);
        *position = Position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override
    {
        // MoveTo passes the position to Win32 as a signed 64-bit number, so larger values would
        // turn negative.
        if (position > (QWORD)INT64_MAX)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(Lock);
        if (Closed)
            return MF_E_SHUTDOWN;
        // A position past the end is accepted; reads there deliver nothing.
        Position = position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* endOfStream) override
    {
        if (!endOfStream)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(Lock);
        QWORD length = 0;
        HRESULT hr = FileLength(&length);
        if (SUCCEEDED(hr))
            *endOfStream = Position >= length;
        return hr;
    }

    // Reads from Position and advances it by what arrived. In a 100-byte file at position 90, a
    // request for 50 delivers 10 and leaves Position at 100; the next read succeeds with a count
    // of 0.
    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG length, ULONG* read) override
    {
        if (!read || (!buffer && length))
            return E_INVALIDARG;
        *read = 0;
        std::lock_guard<std::mutex> guard(Lock);
        // Also the check for a closed stream: it fails before the handle is used.
        HRESULT hr = MoveTo(Position);
        DWORD count = 0;
        if (SUCCEEDED(hr) && !ReadFile(File, buffer, length, &count, nullptr))
            hr = HRESULT_FROM_WIN32(GetLastError());
        // A failed read leaves Position where it was and reports a count of zero.
        if (SUCCEEDED(hr)) {
            Position += count;
            *read = count;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG length, ULONG* written) override
    {
        if (!written || (!buffer && length))
            return E_INVALIDARG;
        *written = 0;
        // Writable does not change after construction, so it can be tested without the lock.
        if (!Writable)
            return E_ACCESSDENIED;
        std::lock_guard<std::mutex> guard(Lock);
        // If Position lies past the end, the write extends the file up to and beyond that point.
        HRESULT hr = MoveTo(Position);
        DWORD count = 0;
        if (SUCCEEDED(hr) && !WriteFile(File, buffer, length, &count, nullptr))
            hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr)) {
            Position += count;
            *written = count;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closed)
            return MF_E_SHUTDOWN;
        QWORD target = 0;
        // Refuses targets below zero or above INT64_MAX, the same range SetCurrentPosition
        // accepts. Position is unchanged on refusal.
        if (!SeekTarget(origin, offset, Position, &target))
            return E_INVALIDARG;
        Position = target;
        // The new position is optional for the caller, so null is accepted.
        if (position)
            *position = target;
        return S_OK;
    }

    // Write hands its bytes straight to WriteFile and this class buffers none, so there is nothing
    // to pass on.
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Close() override
    {
        std::lock_guard<std::mutex> guard(Lock);
        // A second Close succeeds without closing the handle twice, which could hit an unrelated
        // handle that reused the value.
        if (!Closed) {
            CloseHandle(File);
            Closed = true;
        }
        return S_OK;
    }

private:
    ~FileByteStream() override
    {
        // Covers a stream released without Close.
        if (!Closed)
            CloseHandle(File);
    }

    // Callers hold Lock.
    HRESULT FileLength(QWORD* length)
    {
        if (Closed)
            return MF_E_SHUTDOWN;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(File, &size))
            return HRESULT_FROM_WIN32(GetLastError());
        *length = (QWORD)size.QuadPart;
        return S_OK;
    }

    HRESULT MoveTo(QWORD position)
    {
        if (Closed)
            return MF_E_SHUTDOWN;
        LARGE_INTEGER distance;
        distance.QuadPart = (LONGLONG)position;
        return SetFilePointerEx(File, distance, nullptr, FILE_BEGIN) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }

    std::mutex Lock;
    HANDLE File;
    const bool Writable;
    QWORD Position = 0;
    bool Closed = false;
};

} // namespace

STDAPI MFCreateFile(MF_FILE_ACCESSMODE accessMode, MF_FILE_OPENMODE openMode, MF_FILE_FLAGS flags, LPCWSTR path,
                    IMFByteStream** byteStream)
{
    if (!byteStream)
        return E_POINTER;
    *byteStream = nullptr;
    if (!path)
        return E_INVALIDARG;
    DWORD access = 0;
    // The modes are tested as bits, so read-write access sets both rights.
    if (accessMode & MF_ACCESSMODE_READ)
        access |= GENERIC_READ;
    if (accessMode & MF_ACCESSMODE_WRITE)
        access |= GENERIC_WRITE;
    DWORD disposition = 0;
    switch (openMode) {
    case MF_OPENMODE_FAIL_IF_NOT_EXIST:
        disposition = OPEN_EXISTING;
        break;
    case MF_OPENMODE_FAIL_IF_EXIST:
        disposition = CREATE_NEW;
        break;
    case MF_OPENMODE_RESET_IF_EXIST:
    case MF_OPENMODE_DELETE_IF_EXIST:
        // CREATE_ALWAYS empties an existing file, which serves both modes.
        disposition = CREATE_ALWAYS;
        break;
    case MF_OPENMODE_APPEND_IF_EXIST:
        // Opens the file with its contents kept, or creates it; the position is moved to the end
        // further down.
        disposition = OPEN_ALWAYS;
        break;
    default:
        return E_INVALIDARG;
    }
    // Neither access bit was set. Checked before CreateFileW, so that a bad call cannot create or
    // empty a file.
    if (!access)
        return E_INVALIDARG;
    // Readers share with readers; writers only when the caller allows it.
    DWORD share = FILE_SHARE_READ | ((flags & MF_FILEFLAGS_ALLOW_WRITE_SHARING) ? FILE_SHARE_WRITE : 0);
    HANDLE file = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with this value and not with null.
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    auto* stream = new (std::nothrow) FileByteStream(file, (access & GENERIC_WRITE) != 0);
    if (!stream) {
        // No stream exists to own the handle, so it is closed here.
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = stream->SetString(MF_BYTESTREAM_ORIGIN_NAME, path);
    // Appending sets only the starting position: an existing 500-byte file starts at 500, a new
    // one at 0. Later seeks may still go anywhere.
    if (SUCCEEDED(hr) && openMode == MF_OPENMODE_APPEND_IF_EXIST) {
        QWORD length = 0;
        hr = stream->GetLength(&length);
        if (SUCCEEDED(hr))
            hr = stream->SetCurrentPosition(length);
    }
    if (FAILED(hr)) {
        // Drops the sole reference; the destructor then closes the file.
        stream->Release();
        return hr;
    }
    *byteStream = stream;
    return S_OK;
}
