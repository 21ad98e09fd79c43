// metadata_client: reads a file's metadata as the platform's applications do, and prints it.
//
//   metadata_client shell FILE    the property handler that the registry names for ".flv",
//                                 created by COM and initialised with a stream on the file
//   metadata_client source URL    the source that the source resolver opens, asked for its
//                                 metadata service and its property-handler service
//
// Each prints the module that answered, then "key NAME=VALUE" for every system key the store
// has; `source` first prints "metadata NAME: VALUE" for every property of the metadata service,
// as `flvsource info` does.
#include <cstdio>
#include <string>

#include "ClientResolve.h"
#include "ClientText.h"
#include "FileMetadataText.h"
#include "ModuleClient.h"

namespace {

using wineclient::Narrow;
using wineclient::Wide;

int Fail(const char* what, HRESULT hr) { return wineclient::Fail("metadata_client", what, hr); }

int Usage()
{
    std::fprintf(stderr, "usage: metadata_client shell FILE | metadata_client source URL\n");
    return 2;
}

// Relative to HKEY_LOCAL_MACHINE. The default value of this key is the handler's class identifier
// as text, which Shell reads and hands to COM.
const wchar_t* const FlvPropertyHandlerKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.flv";

// The label printed for each key and the key itself. PrintStore walks the table from top to
// bottom, so its order is the order of the output lines.
const struct {
    const char* Name;
    const PROPERTYKEY* Key;
} UserKeys[] = {
    {"Title", &PKEY_Title},
    {"Author", &PKEY_Author},
    {"Comment", &PKEY_Comment},
    {"Duration", &PKEY_Media_Duration},
    {"FrameWidth", &PKEY_Video_FrameWidth},
    {"FrameHeight", &PKEY_Video_FrameHeight},
    {"FrameRate", &PKEY_Video_FrameRate},
    {"VideoEncodingBitrate", &PKEY_Video_EncodingBitrate},
    {"AudioEncodingBitrate", &PKEY_Audio_EncodingBitrate},
    {"TotalBitrate", &PKEY_Video_TotalBitrate},
    {"SampleRate", &PKEY_Audio_SampleRate},
    {"ChannelCount", &PKEY_Audio_ChannelCount},
    {"Compression", &PKEY_Video_Compression},
    {"AudioFormat", &PKEY_Audio_Format},
};

// Strings are printed as they are and string lists are joined with semicolons, so the authors A
// and B give "A;B". A type without a case of its own prints its number instead: a VT_BOOL value
// would give "(type 11)".
std::string ValueText(const PROPVARIANT& value)
{
    switch (value.vt) {
    case VT_LPWSTR:
        return Narrow(value.pwszVal);
    case VT_VECTOR | VT_LPWSTR: {
        std::string list;
        for (ULONG i = 0; i < value.calpwstr.cElems; ++i)
            list += (i ? ";" : "") + Narrow(value.calpwstr.pElems[i]);
        return list;
    }
    case VT_UI4:
        return std::to_string(value.ulVal);
    case VT_UI8:
        return std::to_string(value.uhVal.QuadPart);
    default:
        return "(type " + std::to_string(value.vt) + ")";
    }
}

// Which module answered: the full path of the loaded module of our file name, or "none".
void PrintModule()
{
    // This only finds a module that is already loaded and adds no reference to it. Both modes
    // therefore call PrintModule after the handler or source has been created, and nothing is
    // freed here.
    HMODULE module = GetModuleHandleW(QMX_MODULE_FILE_NAME);
    WCHAR path[MAX_PATH] = L"none";
    if (module)
        GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("module=%s\n", Narrow(path).c_str());
}

// The count is the store's own number of properties. It can differ from the number of key lines,
// since only the keys in UserKeys are asked for.
HRESULT PrintStore(IPropertyStore* store)
{
    DWORD count = 0;
    HRESULT hr = store->GetCount(&count);
    if (FAILED(hr))
        return hr;
    std::printf("count=%u\n", (unsigned)count);
    for (const auto& key : UserKeys) {
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = store->GetValue(*key.Key, &value);
        if (FAILED(hr))
            return hr;
        // A property store reports a key it lacks as success with VT_EMPTY, so an absent property
        // prints no line and is not a failure.
        if (value.vt != VT_EMPTY)
            std::printf("key %s=%s\n", key.Name, ValueText(value).c_str());
        // Frees the string or string list that GetValue allocated; the next key starts with a
        // fresh value.
        PropVariantClear(&value);
    }
    return S_OK;
}

int Shell(const std::wstring& path)
{
    WCHAR text[64] = {};
    // The size goes in as bytes, not characters: 64 characters of two bytes each make 128. A class
    // identifier in braces takes 38 characters and a terminator.
    DWORD bytes = sizeof(text);
    // The null value name selects the key's default value, and RRF_RT_REG_SZ refuses data of any
    // other type.
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, FlvPropertyHandlerKey, nullptr, RRF_RT_REG_SZ, nullptr, text,
                                  &bytes);
    if (status != ERROR_SUCCESS)
        return Fail("no property handler registered for .flv", HRESULT_FROM_WIN32(status));
    std::printf("handler=%s\n", Narrow(text).c_str());
    CLSID handlerId;
    HRESULT hr = CLSIDFromString(text, &handlerId);
    if (FAILED(hr))
        return Fail("the registered class identifier", hr);
    IInitializeWithStream* handler = nullptr;
    // An in-process server is loaded into this process, which is what lets PrintModule find it.
    hr = CoCreateInstance(handlerId, nullptr, CLSCTX_INPROC_SERVER, IID_IInitializeWithStream,
                          reinterpret_cast<void**>(&handler));
    if (FAILED(hr))
        return Fail("creating the property handler", hr);
    PrintModule();
    IStream* stream = nullptr;
    hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                nullptr, &stream);
    // The handler has to be initialised before its store is read. From here each step runs only if
    // those before it succeeded, and the releases happen either way.
    if (SUCCEEDED(hr))
        hr = handler->Initialize(stream, STGM_READ);
    if (stream)
        stream->Release();
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(hr))
        hr = handler->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    if (SUCCEEDED(hr))
        hr = PrintStore(store);
    if (store)
        store->Release();
    handler->Release();
    return FAILED(hr) ? Fail("reading the property handler", hr) : 0;
}

int Source(const std::wstring& url)
{
    IMFMediaSource* source = nullptr;
    HRESULT hr = wineclient::ResolveSource(url, nullptr, &source);
    if (FAILED(hr))
        return Fail("resolving", hr);
    PrintModule();
    IMFPresentationDescriptor* descriptor = nullptr;
    hr = source->CreatePresentationDescriptor(&descriptor);
    if (SUCCEEDED(hr)) {
        // Runs before the property store is opened, so the metadata lines come ahead of the count
        // and key lines.
        for (const flvsource::MetadataEntry& entry : flvsource::ReadFileMetadata(source, descriptor))
            std::printf("metadata %s: %s\n", entry.Name.c_str(), entry.Text.c_str());
        descriptor->Release();
    }
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(hr))
        hr = MFGetService(source, MF_PROPERTY_HANDLER_SERVICE, IID_IPropertyStore, reinterpret_cast<void**>(&store));
    if (SUCCEEDED(hr))
        hr = PrintStore(store);
    if (store)
        store->Release();
    // A media source must be shut down by its user; releasing the last reference is not a
    // substitute for it.
    source->Shutdown();
    source->Release();
    return FAILED(hr) ? Fail("the source's services", hr) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Usage();
    const std::string mode = argv[1];
    if (mode != "shell" && mode != "source")
        return Usage();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
    int exitCode = 0;
    // Only the source mode needs Media Foundation, so the shell mode runs with COM alone.
    if (mode == "shell") {
        exitCode = Shell(Wide(argv[2]));
    } else if (FAILED(hr = MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        exitCode = Fail("MFStartup", hr);
    } else {
        exitCode = Source(Wide(argv[2]));
        // Reached only when MFStartup succeeded, which keeps the two calls paired.
        MFShutdown();
    }
    std::fflush(stdout);
    CoUninitialize();
    return exitCode;
}
