// DllRegisterServer and DllUnregisterServer: the class keys, the ".flv" byte-stream handler value
// and the ".flv" shell property handler.
#include <cwchar>
#include <initializer_list>

#include "module/ModuleIdentity.h"
#include "support/Result.h"

namespace {

constexpr int PathCharacters = 260;
const WCHAR* const HandlerListKey = L"Software\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";
const WCHAR* const Extension = L".flv";
const WCHAR* const PropertyHandlerListKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";

HRESULT FromRegistry(LSTATUS status) { return HRESULT_FROM_WIN32((unsigned long)status); }

// REG_SZ byte counts include the terminating zero.
HRESULT SetString(HKEY key, const WCHAR* name, const WCHAR* text)
{
    DWORD bytes = (DWORD)((std::wcslen(text) + 1) * sizeof(WCHAR));
    return FromRegistry(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes));
}

HRESULT CreateKey(HKEY parent, const WCHAR* path, HKEY* key)
{
    return FromRegistry(
        RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key, nullptr));
}

HRESULT ClassIdString(WCHAR (&text)[39], const CLSID& classId = CLSID_QMXFFLVByteStreamHandler)
{
    return StringFromGUID2(classId, text, 39) == 39 ? S_OK : E_FAIL;
}

HRESULT FormatPath(WCHAR (&path)[PathCharacters], const WCHAR* format, const WCHAR* a, const WCHAR* b)
{
    int written = std::swprintf(path, PathCharacters, format, a, b);
    return written < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT RegisterClass(const CLSID& id, const WCHAR* friendlyName)
{
    WCHAR classId[39];
    WCHAR classKeyPath[PathCharacters];
    RETURN_IF_FAILED(ClassIdString(classId, id));
    RETURN_IF_FAILED(FormatPath(classKeyPath, L"CLSID\\%ls", classId, nullptr));

    HKEY classKey = nullptr, serverKey = nullptr;
    WCHAR modulePath[PathCharacters];
    HRESULT hr = CreateKey(HKEY_CLASSES_ROOT, classKeyPath, &classKey);
    if (SUCCEEDED(hr))
        hr = SetString(classKey, nullptr, friendlyName);
    if (SUCCEEDED(hr))
        hr = CreateKey(classKey, L"InprocServer32", &serverKey);
    if (SUCCEEDED(hr)) {
        DWORD length = GetModuleFileNameW(RecordedModuleHandle(), modulePath, PathCharacters);
        if (length == 0)
            hr = HRESULT_FROM_WIN32(GetLastError());
        else if (length == PathCharacters)
            hr = E_FAIL; // the path filled the buffer and may be cut
    }
    if (SUCCEEDED(hr))
        hr = SetString(serverKey, nullptr, modulePath);
    if (SUCCEEDED(hr))
        hr = SetString(serverKey, L"ThreadingModel", L"Both");
    if (serverKey)
        RegCloseKey(serverKey);
    if (classKey)
        RegCloseKey(classKey);
    return hr;
}

// The platform's source resolver reads the current user's handler list before the machine's,
// and an ordinary user can write there, so the value goes there.
HRESULT RegisterHandler()
{
    WCHAR classId[39];
    RETURN_IF_FAILED(ClassIdString(classId));
    HKEY listKey = nullptr;
    CreateKey(HKEY_CURRENT_USER, HandlerListKey, &listKey); // a failure shows when ".flv" cannot be made
    HKEY extensionKey = nullptr;
    HRESULT hr = CreateKey(listKey, Extension, &extensionKey);
    if (SUCCEEDED(hr))
        hr = SetString(extensionKey, classId, HandlerFriendlyName);
    if (extensionKey)
        RegCloseKey(extensionKey);
    if (listKey)
        RegCloseKey(listKey);
    return hr;
}

// Whether a registry view still registers the class: on 64-bit Windows the 32-bit and the
// 64-bit module each have a class key of their own, in their own view, but share the current
// user's handler list. On a system with one view both flags name that view.
bool ClassRegisteredInAnyView(const WCHAR* classKeyPath)
{
    WCHAR serverPath[PathCharacters];
    if (FAILED(FormatPath(serverPath, L"%ls\\%ls", classKeyPath, L"InprocServer32")))
        return false;
    for (REGSAM view : {(REGSAM)KEY_WOW64_32KEY, (REGSAM)KEY_WOW64_64KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, serverPath, 0, KEY_READ | view, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

// The shell reads the machine's list of its own view: each module registers its class and the
// ".flv" entry in its own view, so that the 32-bit and the 64-bit shell each find theirs.
HRESULT RegisterPropertyHandler()
{
    WCHAR classId[39];
    WCHAR path[PathCharacters];
    RETURN_IF_FAILED(RegisterClass(CLSID_QMXFFLVPropertyHandler, PropertyHandlerFriendlyName));
    RETURN_IF_FAILED(ClassIdString(classId, CLSID_QMXFFLVPropertyHandler));
    RETURN_IF_FAILED(FormatPath(path, L"%ls\\%ls", PropertyHandlerListKey, Extension));
    HKEY key = nullptr;
    HRESULT hr = CreateKey(HKEY_LOCAL_MACHINE, path, &key);
    if (SUCCEEDED(hr))
        hr = SetString(key, nullptr, classId);
    if (key)
        RegCloseKey(key);
    return hr;
}

// The ".flv" entry of this view goes with this view's class, and only while it names ours.
void UnregisterPropertyHandler()
{
    WCHAR classId[39];
    WCHAR classKeyPath[PathCharacters];
    WCHAR path[PathCharacters];
    if (FAILED(ClassIdString(classId, CLSID_QMXFFLVPropertyHandler)) ||
        FAILED(FormatPath(classKeyPath, L"CLSID\\%ls", classId, nullptr)) ||
        FAILED(FormatPath(path, L"%ls\\%ls", PropertyHandlerListKey, Extension)))
        return;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKeyPath);
    WCHAR registered[64] = {};
    DWORD bytes = sizeof(registered);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path, nullptr, RRF_RT_REG_SZ, nullptr, registered, &bytes) ==
            ERROR_SUCCESS &&
        std::wcscmp(registered, classId) == 0)
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
}

} // namespace

STDAPI DllRegisterServer()
{
    RETURN_IF_FAILED(RegisterClass(CLSID_QMXFFLVByteStreamHandler, HandlerFriendlyName));
    RETURN_IF_FAILED(RegisterHandler());
    RETURN_IF_FAILED(RegisterPropertyHandler());
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    WCHAR classId[39];
    WCHAR classKeyPath[PathCharacters];
    WCHAR path[PathCharacters];
    if (FAILED(ClassIdString(classId)) || FAILED(FormatPath(classKeyPath, L"CLSID\\%ls", classId, nullptr)))
        return S_OK;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKeyPath);
    // Removed from both hives: an earlier registration may have written either. The machine's
    // list is this view's own; the user's is shared, and stays while the module of the other
    // architecture is registered, so that its processes still find it.
    if (SUCCEEDED(FormatPath(path, L"%ls\\%ls", HandlerListKey, Extension))) {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path, classId);
        if (!ClassRegisteredInAnyView(classKeyPath))
            RegDeleteKeyValueW(HKEY_CURRENT_USER, path, classId);
    }
    UnregisterPropertyHandler();
    return S_OK;
}
