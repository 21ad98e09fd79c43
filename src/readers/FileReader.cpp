#include "readers/FileReader.h"

namespace {

HRESULT LastWin32Failure() { return HRESULT_FROM_WIN32(GetLastError()); }

} // namespace

CFileReader::CFileReader() {}

CFileReader::~CFileReader()
{
    if (File != INVALID_HANDLE_VALUE)
        CloseHandle(File);
}

HRESULT CFileReader::Open(LPCWSTR path)
{
    AutoLock lock(Lock);
    if (File != INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return File == INVALID_HANDLE_VALUE ? LastWin32Failure() : S_OK;
}

HRESULT STDMETHODCALLTYPE CFileReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (length < 0)
        return E_INVALIDARG;
    AutoLock lock(Lock);
    return Windows.Read(*this, position, length, buffer);
}

HRESULT STDMETHODCALLTYPE CFileReader::SyncReadHeld(LONGLONG position, LONG length, BYTE* buffer)
{
    if (length < 0)
        return E_INVALIDARG;
    return Windows.Read(*this, position, length, buffer);
}

HRESULT STDMETHODCALLTYPE CFileReader::SyncReadSized(LONGLONG position, LONG length, BYTE* buffer)
{
    AutoLock lock(Lock);
    return Windows.ReadSized(*this, position, length, buffer);
}

void STDMETHODCALLTYPE CFileReader::ReadAhead(LONGLONG position, LONG length)
{
    AutoLock lock(Lock);
    Windows.ReadAhead(*this, position, length);
}

HRESULT CFileReader::ReadAt(int64_t position, uint32_t length, uint8_t* buffer, uint32_t& count)
{
    count = 0;
    WaitOutsideLocks wait(Gate, &Lock);
    HRESULT hr = wait.Allowed();
    if (FAILED(hr))
        return hr;
    DWORD read = 0;
    if (position != FilePointer) {
        FilePointer = -1;
        LARGE_INTEGER distance;
        distance.QuadPart = position;
        if (!SetFilePointerEx(File, distance, nullptr, FILE_BEGIN))
            hr = LastWin32Failure();
    }
    if (SUCCEEDED(hr) && !ReadFile(File, buffer, length, &read, nullptr))
        hr = LastWin32Failure();
    FilePointer = SUCCEEDED(hr) ? position + read : -1;
    const HRESULT after = wait.Finish();
    if (FAILED(hr))
        return hr;
    if (FAILED(after))
        return after;
    count = read;
    return S_OK;
}

int64_t CFileReader::AvailableNow()
{
    WaitOutsideLocks wait(Gate, &Lock);
    if (FAILED(wait.Allowed()))
        return -1;
    LARGE_INTEGER size;
    const bool known = GetFileSizeEx(File, &size) != FALSE;
    return SUCCEEDED(wait.Finish()) && known ? size.QuadPart : -1;
}

HRESULT STDMETHODCALLTYPE CFileReader::Length(LONGLONG* total, LONGLONG* available)
{
    AutoLock lock(Lock);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(File, &size))
        return LastWin32Failure();
    if (total)
        *total = size.QuadPart;
    if (available)
        *available = size.QuadPart;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileReader::Flush() { return E_NOINTERFACE; }

HRESULT STDMETHODCALLTYPE CFileReader::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                            QWORD* newPosition)
{
    if (origin != msoBegin && origin != msoCurrent)
        return E_INVALIDARG;
    if (!newPosition)
        return E_POINTER;
    AutoLock lock(Lock);
    FilePointer = -1;
    LARGE_INTEGER distance, moved;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(File, distance, &moved, origin == msoBegin ? FILE_BEGIN : FILE_CURRENT))
        return LastWin32Failure();
    *newPosition = (QWORD)moved.QuadPart;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileReader::SetPointer(LONGLONG offset, DWORD origin, LONGLONG* newPosition)
{
    if (origin != FILE_BEGIN && origin != FILE_CURRENT)
        return E_INVALIDARG;
    AutoLock lock(Lock);
    FilePointer = -1;
    LARGE_INTEGER distance, moved;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(File, distance, newPosition ? &moved : nullptr, origin))
        return LastWin32Failure();
    if (newPosition)
        *newPosition = moved.QuadPart;
    return S_OK;
}
