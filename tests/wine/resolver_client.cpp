// resolver_client: reaches the FLV source only as an application on the real platform does,
// through the source resolver, the source reader or COM activation of the registered handler, and
// prints what it met in the `flvsource play --packets` format so the two can be compared.
//
//   resolver_client play URL [--stream-from PATH [--handler] [--hide-origin]] [--writer PATH]
//                            [--meet MINE THEIRS]
//   resolver_client reader URL
//   resolver_client session URL
//   resolver_client unload URL PATH
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClientResolve.h"
#include "ClientText.h"
#include "Md5.h"
#include "ModuleClient.h"
#include "Playback.h"
#include "SessionPlay.h"

// mfreadwrite.h names the sink in a declaration that mfidl.h, as included here, leaves undeclared.
struct IMFMediaSink;
#include <mfreadwrite.h>

#include "module/ModuleIdentity.h"

namespace {

using flvsource::ResultText;
using wineclient::Wide;
using wineclient::Narrow;

std::string Text(HRESULT hr) { return hr == S_FALSE ? "S_FALSE (0x00000001)" : ResultText(hr); }

int Fail(const char* what, HRESULT hr) { return wineclient::Fail("resolver_client", what, hr); }

// The module path that registration wrote, which is what COM loads.
std::wstring RegisteredModulePath()
{
    WCHAR id[39];
    StringFromGUID2(CLSID_QMXFFLVByteStreamHandler, id, 39);
    std::wstring key = std::wstring(L"CLSID\\") + id + L"\\InprocServer32";
    WCHAR path[MAX_PATH] = {};
    DWORD bytes = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) != ERROR_SUCCESS)
        return L"";
    return path;
}

// Which module answered: the full path of the loaded module of our file name, or "none".
std::string LoadedModule()
{
    HMODULE module = GetModuleHandleW(QMX_MODULE_FILE_NAME);
    if (!module)
        return "none";
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return Narrow(std::wstring(path, length));
}

// What proves the source is ours: the stream identifiers, their subtypes and the characteristics.
HRESULT Describe(IMFMediaSource* source)
{
    DWORD characteristics = 0;
    HRESULT hr = source->GetCharacteristics(&characteristics);
    if (FAILED(hr))
        return hr;
    std::printf("module=%s\ncharacteristics=%u\n", LoadedModule().c_str(), (unsigned)characteristics);
    IMFPresentationDescriptor* descriptor = nullptr;
    hr = source->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        IMFMediaTypeHandler* handler = nullptr;
        IMFMediaType* type = nullptr;
        DWORD id = 0;
        GUID subtype = GUID_NULL;
        hr = descriptor->GetStreamDescriptorByIndex(i, &selected, &stream);
        if (SUCCEEDED(hr))
            hr = stream->GetStreamIdentifier(&id);
        if (SUCCEEDED(hr))
            hr = stream->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(hr))
            hr = handler->GetCurrentMediaType(&type);
        if (SUCCEEDED(hr))
            hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (SUCCEEDED(hr))
            std::printf("stream id=%u subtype=%s\n", (unsigned)id, flvsource::SubtypeText(subtype).c_str());
        if (type)
            type->Release();
        if (handler)
            handler->Release();
        if (stream)
            stream->Release();
    }
    descriptor->Release();
    return hr;
}

// A byte stream that counts what is read through it, and may hide its attribute store (and so its
// origin name) from the handler.
class CountingByteStream final : public IMFByteStream {
public:
    CountingByteStream(IMFByteStream* inner, bool hideOrigin) : Inner(inner), HideOrigin(hideOrigin) { Inner->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStream)) {
            *ppv = static_cast<IMFByteStream*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_IMFAttributes) && !HideOrigin)
            return Inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&References);
        if (count == 0)
            delete this;
        return (ULONG)count;
    }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override { return Inner->GetCapabilities(c); }
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* l) override { return Inner->GetLength(l); }
    HRESULT STDMETHODCALLTYPE SetLength(QWORD l) override { return Inner->SetLength(l); }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* p) override { return Inner->GetCurrentPosition(p); }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD p) override { return Inner->SetCurrentPosition(p); }
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* e) override { return Inner->IsEndOfStream(e); }
    HRESULT STDMETHODCALLTYPE Read(BYTE* data, ULONG size, ULONG* read) override
    {
        ULONG got = 0;
        HRESULT hr = Inner->Read(data, size, &got);
        if (read)
            *read = got;
        InterlockedIncrement(&Reads);
        InterlockedExchangeAdd(&BytesRead, (LONG)got);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE* data, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override
    {
        InterlockedIncrement(&Reads);
        return Inner->BeginRead(data, size, callback, state);
    }
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) override
    {
        ULONG got = 0;
        HRESULT hr = Inner->EndRead(result, &got);
        if (read)
            *read = got;
        InterlockedExchangeAdd(&BytesRead, (LONG)got);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Write(const BYTE* d, ULONG s, ULONG* w) override { return Inner->Write(d, s, w); }
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* d, ULONG s, IMFAsyncCallback* c, IUnknown* st) override
    {
        return Inner->BeginWrite(d, s, c, st);
    }
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* r, ULONG* w) override { return Inner->EndWrite(r, w); }
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN o, LONGLONG off, DWORD f, QWORD* p) override
    {
        return Inner->Seek(o, off, f, p);
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return Inner->Flush(); }
    HRESULT STDMETHODCALLTYPE Close() override { return Inner->Close(); }

    LONG ReadCount() const { return Reads; }
    LONG ByteCount() const { return BytesRead; }

private:
    ~CountingByteStream() { Inner->Release(); }
    LONG References = 1;
    IMFByteStream* Inner;
    bool HideOrigin;
    volatile LONG Reads = 0;
    volatile LONG BytesRead = 0;
};

// The handler as COM makes it from the registration, given the byte stream and the URL directly.
HRESULT CreateThroughHandler(IMFByteStream* stream, const std::wstring& url, IUnknown** object)
{
    IMFByteStreamHandler* handler = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QMXFFLVByteStreamHandler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMFByteStreamHandler, reinterpret_cast<void**>(&handler));
    if (FAILED(hr))
        return hr;
    hr = flvsource::CreateObjectThrough(handler, stream, url.c_str(), object);
    handler->Release();
    return hr;
}

// Whether the file can be opened for writing with no sharing at all: nobody else holds it.
bool Writable(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Two clients that hold their sources open at the same time, each perhaps of another
// architecture: each sets its own named event once its source is open and waits, a minute at
// most, for the other's. Each makes both events before setting its own, so neither goes while
// the other may still wait on it.
HRESULT Meet(const std::wstring& mine, const std::wstring& theirs)
{
    HANDLE own = CreateEventW(nullptr, TRUE, FALSE, mine.c_str());
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, theirs.c_str());
    HRESULT hr = own && other ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr) && !SetEvent(own))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr) && WaitForSingleObject(other, 60000) != WAIT_OBJECT_0)
        hr = HRESULT_FROM_WIN32(WAIT_TIMEOUT);
    if (own)
        CloseHandle(own);
    if (other)
        CloseHandle(other);
    return hr;
}

int Play(int argc, char** argv)
{
    std::wstring url = Wide(argv[2]), streamFrom, writerPath, meetMine, meetTheirs;
    bool throughHandler = false, hideOrigin = false;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--stream-from" && i + 1 < argc)
            streamFrom = Wide(argv[++i]);
        else if (option == "--writer" && i + 1 < argc)
            writerPath = Wide(argv[++i]);
        else if (option == "--handler")
            throughHandler = true;
        else if (option == "--hide-origin")
            hideOrigin = true;
        else if (option == "--meet" && i + 2 < argc) {
            meetMine = Wide(argv[++i]);
            meetTheirs = Wide(argv[++i]);
        }
        else
            return Fail(argv[i], E_INVALIDARG);
    }
    if ((throughHandler || hideOrigin) && streamFrom.empty())
        return Fail("--handler and --hide-origin need --stream-from", E_INVALIDARG);

    // Another program writing the file while it plays: sharing lets it write, and lets readers in.
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (!writerPath.empty()) {
        writer = CreateFileW(writerPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (writer == INVALID_HANDLE_VALUE)
            return Fail("opening the writer", HRESULT_FROM_WIN32(GetLastError()));
    }

    CountingByteStream* counted = nullptr;
    HRESULT hr = S_OK;
    if (!streamFrom.empty()) {
        // Over a stream that shares the file with writers: Wine's MFCreateFile ignores
        // MF_FILEFLAGS_ALLOW_WRITE_SHARING and cannot open a file that a writer holds.
        IStream* shared = nullptr;
        IMFByteStream* file = nullptr;
        hr = SHCreateStreamOnFileEx(streamFrom.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                    nullptr, &shared);
        if (SUCCEEDED(hr)) {
            hr = MFCreateMFByteStreamOnStream(shared, &file);
            shared->Release();
        }
        if (FAILED(hr))
            return Fail("opening the byte stream", hr);
        counted = new CountingByteStream(file, hideOrigin);
        file->Release();
    }

    IMFMediaSource* source = nullptr;
    if (throughHandler) {
        IUnknown* object = nullptr;
        hr = CreateThroughHandler(counted, url, &object);
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source));
        if (object)
            object->Release();
    } else {
        hr = wineclient::ResolveSource(url, counted, &source);
    }
    int exitCode;
    if (FAILED(hr)) {
        exitCode = Fail("creating the source", hr);
    } else if (FAILED(hr = Describe(source))) {
        exitCode = Fail("describing the source", hr);
    } else if (!meetMine.empty() && FAILED(hr = Meet(meetMine, meetTheirs))) {
        exitCode = Fail("meeting the other client", hr);
    } else {
        if (!meetMine.empty())
            std::printf("met\n");
        std::fflush(stdout);
        exitCode = flvsource::PlayToEnd(source, 0, false, 1.0, true);
    }
    if (source) {
        source->Shutdown();
        source->Release();
    }
    if (counted) {
        std::printf("bytestream reads=%ld bytes=%ld\n", (long)counted->ReadCount(), (long)counted->ByteCount());
        counted->Release();
    }
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    return exitCode;
}

// Through the platform's source reader: native types, every stream read to its end.
int Read(const std::wstring& url)
{
    IMFSourceReader* reader = nullptr;
    HRESULT hr = MFCreateSourceReaderFromURL(url.c_str(), nullptr, &reader);
    if (FAILED(hr))
        return Fail("MFCreateSourceReaderFromURL", hr);
    IMFMediaSource* source = nullptr;
    hr = reader->GetServiceForStream(MF_SOURCE_READER_MEDIASOURCE, GUID_NULL, IID_IMFMediaSource,
                                     reinterpret_cast<void**>(&source));
    if (SUCCEEDED(hr))
        hr = Describe(source);
    // The reader's stream indexes are the presentation descriptor's; samples are named by identifier.
    std::vector<DWORD> ids;
    if (SUCCEEDED(hr)) {
        IMFPresentationDescriptor* descriptor = nullptr;
        hr = source->CreatePresentationDescriptor(&descriptor);
        DWORD count = 0;
        if (SUCCEEDED(hr))
            descriptor->GetStreamDescriptorCount(&count);
        for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
            BOOL selected = FALSE;
            IMFStreamDescriptor* stream = nullptr;
            DWORD id = 0;
            hr = descriptor->GetStreamDescriptorByIndex(i, &selected, &stream);
            if (SUCCEEDED(hr)) {
                stream->GetStreamIdentifier(&id);
                stream->Release();
                ids.push_back(id);
            }
        }
        if (descriptor)
            descriptor->Release();
    }
    if (source)
        source->Release();
    for (DWORD i = 0; i < ids.size() && SUCCEEDED(hr); ++i) {
        IMFMediaType* native = nullptr;
        hr = reader->GetNativeMediaType(i, 0, &native);
        GUID subtype = GUID_NULL;
        if (SUCCEEDED(hr))
            hr = native->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (SUCCEEDED(hr))
            hr = reader->SetCurrentMediaType(i, nullptr, native);
        if (SUCCEEDED(hr))
            hr = reader->SetStreamSelection(i, TRUE);
        if (SUCCEEDED(hr))
            std::printf("reader stream=%u native=%s\n", (unsigned)ids[i], flvsource::SubtypeText(subtype).c_str());
        if (native)
            native->Release();
    }
    if (FAILED(hr)) {
        reader->Release();
        return Fail("preparing the reader", hr);
    }

    // Each stream is asked by its index in turn: Wine's reader, asked for any stream, answers the
    // first stream's end again and again once it has ended, and never reports the others' ends.
    std::vector<bool> ended(ids.size(), false);
    size_t remaining = ids.size();
    for (DWORD next = 0; remaining > 0 && SUCCEEDED(hr); next = (next + 1) % (DWORD)ids.size()) {
        if (ended[next])
            continue;
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        hr = reader->ReadSample(next, 0, &index, &flags, &time, &sample);
        // Wine's reader hands on the stream's answer to a request made past its end before the
        // reader has taken in MEEndOfStream: the stream has ended all the same. The samples
        // before it are still held to the native tool's.
        if (hr == MF_E_END_OF_STREAM && !sample) {
            hr = S_OK;
            index = next;
            flags = MF_SOURCE_READERF_ENDOFSTREAM;
        }
        if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ERROR))
            hr = E_FAIL;
        if (SUCCEEDED(hr) && index >= ids.size())
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr) && sample) {
            LONGLONG duration = 0;
            sample->GetSampleDuration(&duration);
            IMFMediaBuffer* buffer = nullptr;
            BYTE* data = nullptr;
            DWORD length = 0;
            hr = sample->ConvertToContiguousBuffer(&buffer);
            if (SUCCEEDED(hr))
                hr = buffer->Lock(&data, nullptr, &length);
            if (SUCCEEDED(hr)) {
                std::printf("sample stream=%u time=%lld duration=%lld size=%lu md5=%s\n", (unsigned)ids[index],
                            (long long)time, (long long)duration, (unsigned long)length,
                            flvsource::Md5Hex(data, length).c_str());
                buffer->Unlock();
            }
            if (buffer)
                buffer->Release();
        }
        if (sample)
            sample->Release();
        if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ENDOFSTREAM) && !ended[index]) {
            ended[index] = true;
            --remaining;
            std::printf("end stream=%u\n", (unsigned)ids[index]);
        }
    }
    reader->Release();
    return FAILED(hr) ? Fail("ReadSample", hr) : 0;
}

HRESULT CanUnloadNow(HMODULE module)
{
    auto query = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    return query ? query() : E_NOINTERFACE;
}

// Plays through the resolver, lets go of everything and shuts the platform down, then asks the
// module (by the path COM loaded it from) whether it may go, and whether the file is free.
int Unload(const std::wstring& url, const std::wstring& path)
{
    std::wstring modulePath = RegisteredModulePath();
    if (modulePath.empty())
        return Fail("the module is not registered", REGDB_E_CLASSNOTREG);
    IMFMediaSource* source = nullptr;
    HRESULT hr = wineclient::ResolveSource(url, nullptr, &source);
    if (FAILED(hr))
        return Fail("creating the source", hr);
    if (FAILED(hr = Describe(source))) {
        source->Release();
        return Fail("describing the source", hr);
    }
    HMODULE module = GetModuleHandleW(modulePath.c_str());
    std::printf("open: DllCanUnloadNow=%s writable=%d\n", module ? Text(CanUnloadNow(module)).c_str() : "none",
                Writable(path) ? 1 : 0);
    std::fflush(stdout);
    int exitCode = flvsource::PlayToEnd(source, 0, false, 1.0, false);
    source->Release();
    MFShutdown();

    module = GetModuleHandleW(modulePath.c_str());
    const char* state = module ? "loaded" : "unloaded";
    if (!module)
        module = LoadLibraryW(modulePath.c_str());
    if (!module)
        return Fail("loading the module", HRESULT_FROM_WIN32(GetLastError()));
    // The platform's threads may still be dropping their last references: poll, generously.
    hr = CanUnloadNow(module);
    for (int i = 0; i < 3000 && hr == S_FALSE; ++i) {
        Sleep(10);
        hr = CanUnloadNow(module);
    }
    std::printf("released: module=%s DllCanUnloadNow=%s writable=%d\n", state, Text(hr).c_str(),
                Writable(path) ? 1 : 0);
    return exitCode;
}

int Usage()
{
    std::fprintf(stderr, "usage: resolver_client play URL [--stream-from PATH [--handler] [--hide-origin]] [--writer PATH]\n"
                         "                            [--meet MINE THEIRS]\n"
                         "       resolver_client reader URL\n"
                         "       resolver_client session URL\n"
                         "       resolver_client unload URL PATH\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string mode = argv[1];
    if (mode != "play" && mode != "reader" && mode != "session" && !(mode == "unload" && argc == 4))
        return Usage();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
    hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    int exitCode;
    if (mode == "play") {
        exitCode = Play(argc, argv);
        MFShutdown();
    } else if (mode == "reader") {
        exitCode = Read(Wide(argv[2]));
        MFShutdown();
    } else if (mode == "session") {
        IMFMediaSource* source = nullptr;
        hr = wineclient::ResolveSource(Wide(argv[2]), nullptr, &source);
        exitCode = FAILED(hr) ? Fail("resolving", hr) : PlayInSession(source);
        if (source)
            source->Release();
        MFShutdown();
    } else {
        exitCode = Unload(Wide(argv[2]), Wide(argv[3])); // shuts the platform down itself
    }
    std::fflush(stdout);
    CoUninitialize();
    return exitCode;
}
