#include "ClientByteStream.h"

#include <algorithm>
#include <cstring>

namespace wineclient {

namespace {

const ByteStreamKind Kinds[] = {
    {"seekable", true, true, false, 0},
    {"forward", false, true, false, 0},
    {"unknown-length", true, false, false, 0},
    {"pipe", false, false, false, 0},
    {"slow-seek", true, true, true, 0},
    {"trickle", true, true, false, 7},
};

} // namespace

const ByteStreamKind* FindByteStreamKind(const std::string& name)
{
    for (const ByteStreamKind& kind : Kinds) {
        if (name == kind.Name)
            return &kind;
    }
    return nullptr;
}

HRESULT MemoryOrigin::Load(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size = {};
    HRESULT hr = GetFileSizeEx(file, &size) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr) && size.QuadPart > 256 * 1024 * 1024)
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        Bytes.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!ReadFile(file, Bytes.data(), (DWORD)Bytes.size(), &got, nullptr) || got != Bytes.size())
            hr = E_FAIL;
    }
    CloseHandle(file);
    return hr;
}

HRESULT MemoryOrigin::ReadAt(QWORD position, BYTE* buffer, ULONG length, ULONG* read)
{
    *read = 0;
    if (position >= Bytes.size())
        return S_OK;
    *read = (ULONG)std::min<QWORD>(length, Bytes.size() - position);
    std::memcpy(buffer, Bytes.data() + position, *read);
    return S_OK;
}

ClientByteStream::ClientByteStream(const ByteStreamKind& kind, ByteOrigin* origin, int64_t holdAt,
                                   bool holdUntilReleased)
    : Kind(kind), Origin(origin), HoldAt(holdAt),
      Released(CreateEventW(nullptr, TRUE, holdUntilReleased ? FALSE : TRUE, nullptr)),
      Reached(CreateEventW(nullptr, TRUE, FALSE, nullptr)), Returned(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

ClientByteStream::~ClientByteStream()
{
    delete Origin;
    CloseHandle(Released);
    CloseHandle(Reached);
    CloseHandle(Returned);
}

HRESULT STDMETHODCALLTYPE ClientByteStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // No attribute store: the handler learns no file name, and reads through this stream.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream)) {
        *ppv = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClientByteStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE ClientByteStream::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE | (Kind.Seekable ? MFBYTESTREAM_IS_SEEKABLE : 0) |
                    (Kind.SlowSeek ? MFBYTESTREAM_HAS_SLOW_SEEK : 0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::GetLength(QWORD* length)
{
    if (!length)
        return E_POINTER;
    *length = Kind.LengthKnown ? Origin->Length() : ~(QWORD)0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::GetCurrentPosition(QWORD* position)
{
    if (!position)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *position = Position;
    return S_OK;
}

HRESULT ClientByteStream::MoveTo(QWORD position)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (position != Position && !Kind.Seekable) {
        InterlockedIncrement(&Refused);
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    Position = position;
    Ended = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::SetCurrentPosition(QWORD position) { return MoveTo(position); }

HRESULT STDMETHODCALLTYPE ClientByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                                 QWORD* position)
{
    QWORD base = 0;
    if (origin == msoCurrent) {
        std::lock_guard<std::mutex> guard(Lock);
        base = Position;
    }
    HRESULT hr = MoveTo(base + (QWORD)offset);
    if (position)
        GetCurrentPosition(position);
    return hr;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::IsEndOfStream(BOOL* endOfStream)
{
    if (!endOfStream)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *endOfStream = Ended;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClientByteStream::Read(BYTE* buffer, ULONG length, ULONG* read)
{
    if (!read || (!buffer && length))
        return E_INVALIDARG;
    *read = 0;
    QWORD position;
    {
        std::lock_guard<std::mutex> guard(Lock);
        position = Position;
    }
    InterlockedIncrement(&Reads);
    if (Kind.MostPerRead)
        length = std::min(length, Kind.MostPerRead);
    // A read before the hold stops there; one from it on waits, as a network read for bytes
    // the other end has not sent.
    const int64_t holdAt = HoldAt.load();
    const bool held = holdAt >= 0 && position >= (QWORD)holdAt;
    if (holdAt >= 0 && !held)
        length = (ULONG)std::min<QWORD>(length, (QWORD)holdAt - position);
    if (held) {
        InterlockedIncrement(&Waiting);
        SetEvent(Reached);
        WaitForSingleObject(Released, INFINITE);
    }
    HRESULT hr = Origin->ReadAt(position, buffer, length, read);
    if (held) {
        InterlockedDecrement(&Waiting);
        SetEvent(Returned);
    }
    std::lock_guard<std::mutex> guard(Lock);
    Position = position + *read;
    Bytes += *read;
    Ended = SUCCEEDED(hr) && *read == 0 && length > 0;
    return hr;
}

LONGLONG ClientByteStream::ByteCount()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Bytes;
}

} // namespace wineclient
