// DllRegisterServer and DllUnregisterServer: the class key and the ".flv" byte-stream handler value.
#include <cwchar>
#include <initializer_list>

#include "module/ModuleIdentity.h"
#include "support/Result.h"

namespace {

constexpr int PathCharacters = 260;
const WCHAR* const HandlerListKey = L"Software\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";
const WCHAR* const Extension = L".flv";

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

HRESULT ClassIdString(WCHAR (&text)[39])
{
    return StringFromGUID2(CLSID_QMXFFLVByteStreamHandler, text, 39) == 39 ? S_OK : E_FAIL;
}

HRESULT FormatPath(WCHAR (&path)[PathCharacters], const WCHAR* format, const WCHAR* a, const WCHAR* b)
{
    int written = std::swprintf(path, PathCharacters, format, a, b);
    return written < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT RegisterClass()
{
    WCHAR classId[39];
    WCHAR classKeyPath[PathCharacters];
    RETURN_IF_FAILED(ClassIdString(classId));
    RETURN_IF_FAILED(FormatPath(classKeyPath, L"CLSID\\%ls", classId, nullptr));

    HKEY classKey = nullptr, serverKey = nullptr;
    WCHAR modulePath[PathCharacters];
    HRESULT hr = CreateKey(HKEY_CLASSES_ROOT, classKeyPath, &classKey);
    if (SUCCEEDED(hr))
        hr = SetString(classKey, nullptr, HandlerFriendlyName);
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

} // namespace

STDAPI DllRegisterServer()
{
    RETURN_IF_FAILED(RegisterClass());
    RETURN_IF_FAILED(RegisterHandler());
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
    return S_OK;
}
