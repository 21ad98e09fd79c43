#include "ModuleClient.h"

#include <cstdio>
#include <cwctype>

#include "ClientCallback.h"
#include "module/ModuleIdentity.h"

namespace flvsource {

namespace {

constexpr uint32_t CreationTimeoutMs = 60000;

std::wstring ModuleBesideProgram()
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program(path, length);
    size_t slash = program.find_last_of(L"/\\");
    return (slash == std::wstring::npos ? L"" : program.substr(0, slash + 1)) + QMX_MODULE_FILE_NAME;
}

// A "file:///" or "file://" URL as the path it names, by the handler's own rule; others unchanged.
std::wstring FilePathOf(const std::wstring& url)
{
    for (const std::wstring prefix : {L"file:///", L"file://"}) {
        bool match = url.size() >= prefix.size();
        for (size_t i = 0; match && i < prefix.size(); ++i)
            match = (wchar_t)std::towlower(url[i]) == prefix[i];
        if (match)
            return url.substr(prefix.size());
    }
    return url;
}

} // namespace

ModuleClient::~ModuleClient()
{
    if (!Module)
        return;
    // Work items still queued may hold the module's objects alive for a moment; its code must stay
    // mapped until they are gone, so it is unloaded only when it says it may be.
    for (int i = 0; i < 5000 && CanUnload() != S_OK; ++i)
        Sleep(1);
    if (CanUnload() == S_OK)
        FreeLibrary(Module);
}

HRESULT ModuleClient::Load(const std::wstring& modulePath)
{
    std::wstring path = modulePath.empty() ? ModuleBesideProgram() : modulePath;
    Module = LoadLibraryW(path.c_str());
    if (!Module)
        return HRESULT_FROM_WIN32(GetLastError());
    GetClassObject = reinterpret_cast<decltype(GetClassObject)>(reinterpret_cast<void*>(GetProcAddress(Module, "DllGetClassObject")));
    CanUnload = reinterpret_cast<decltype(CanUnload)>(reinterpret_cast<void*>(GetProcAddress(Module, "DllCanUnloadNow")));
    return GetClassObject && CanUnload ? S_OK : E_NOINTERFACE;
}

HRESULT ModuleClient::CanUnloadNow() const { return CanUnload ? CanUnload() : E_UNEXPECTED; }

HRESULT ModuleClient::OpenSource(const std::wstring& path, IMFMediaSource** source)
{
    *source = nullptr;
    // The file byte stream takes a path; the handler gets the URL unchanged, as from the resolver.
    IMFByteStream* stream = nullptr;
    std::wstring filePath = FilePathOf(path);
    HRESULT hr =
        MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, filePath.c_str(), &stream);
    if (FAILED(hr))
        return hr;
    hr = OpenSource(stream, path.c_str(), source);
    stream->Release();
    return hr;
}

HRESULT ModuleClient::OpenSource(IMFByteStream* stream, LPCWSTR url, IMFMediaSource** source)
{
    *source = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(CLSID_QMXFFLVByteStreamHandler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    IMFByteStreamHandler* handler = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IMFByteStreamHandler, reinterpret_cast<void**>(&handler));
    factory->Release();
    if (FAILED(hr))
        return hr;

    IUnknown* object = nullptr;
    hr = CreateObjectThrough(handler, stream, url, &object);
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
    if (object)
        object->Release();
    handler->Release();
    return hr;
}

HRESULT CreateObjectThrough(IMFByteStreamHandler* handler, IMFByteStream* stream, LPCWSTR url, IUnknown** object)
{
    *object = nullptr;
    CompletionCallback* callback = new CompletionCallback;
    HRESULT hr =
        handler->BeginCreateObject(stream, url, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, callback, nullptr);
    if (SUCCEEDED(hr)) {
        IMFAsyncResult* result = callback->Wait(CreationTimeoutMs);
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        hr = result ? handler->EndCreateObject(result, &type, object) : E_ABORT;
        if (result)
            result->Release();
    }
    callback->Release();
    return hr;
}

std::string ResultText(HRESULT hr)
{
    static const struct {
        HRESULT Value;
        const char* Name;
    } names[] = {
        {S_OK, "S_OK"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_ABORT, "E_ABORT"},
        {E_ACCESSDENIED, "E_ACCESSDENIED"},
        {MF_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT"},
        {MF_E_SHUTDOWN, "MF_E_SHUTDOWN"},
        {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED"},
        {MF_E_END_OF_STREAM, "MF_E_END_OF_STREAM"},
        {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST"},
        {MF_E_UNSUPPORTED_RATE, "MF_E_UNSUPPORTED_RATE"},
        {MF_E_REVERSE_UNSUPPORTED, "MF_E_REVERSE_UNSUPPORTED"},
        {VFW_E_INVALID_FILE_FORMAT, "VFW_E_INVALID_FILE_FORMAT"},
        {VFW_E_UNSUPPORTED_AUDIO, "VFW_E_UNSUPPORTED_AUDIO"},
        {VFW_E_UNSUPPORTED_VIDEO, "VFW_E_UNSUPPORTED_VIDEO"},
        {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
        {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)"},
        {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    };
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", (unsigned)hr);
    for (const auto& entry : names) {
        if (entry.Value == hr)
            return std::string(entry.Name) + " (" + hex + ")";
    }
    return hex;
}

} // namespace flvsource
