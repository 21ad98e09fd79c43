// Reaches the media source the way the platform does: the module loaded at run time, its class
// factory, the byte-stream handler and a file byte stream.
#pragma once

#include <string>

#include "platform.h"

namespace flvsource {

class ModuleClient {
public:
    ModuleClient() = default;
    ~ModuleClient();
    ModuleClient(const ModuleClient&) = delete;
    ModuleClient& operator=(const ModuleClient&) = delete;

    // Loads the module from the given path (empty: the module beside this program).
    HRESULT Load(const std::wstring& modulePath = L"");
    // Opens a file through the handler; the source comes with a reference for the caller.
    HRESULT OpenSource(const std::wstring& path, IMFMediaSource** source);
    // Opens a given byte stream through the handler with the given URL, which may be null.
    HRESULT OpenSource(IMFByteStream* stream, LPCWSTR url, IMFMediaSource** source);
    // The module's own answer to whether it may be unloaded.
    HRESULT CanUnloadNow() const;

private:
    HMODULE Module = nullptr;
    HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* CanUnload)() = nullptr;
};

// A handler's BeginCreateObject for a media source, waited for, and its EndCreateObject.
HRESULT CreateObjectThrough(IMFByteStreamHandler* handler, IMFByteStream* stream, LPCWSTR url, IUnknown** object);

// "MF_E_INVALID_FILE_FORMAT (0xC00D36BE)" and the like.
std::string ResultText(HRESULT hr);

} // namespace flvsource
