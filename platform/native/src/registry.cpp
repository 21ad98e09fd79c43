// An in-process registry: enough for registration and its tests.
#include "platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Data holds the bytes exactly as they were set. Type is only stored and handed back; no function
// here interprets it or adds a string terminator.
struct RegistryValue {
    DWORD Type;
    std::vector<BYTE> Data;
};

// Each node owns its children, so erasing one entry of Children destroys the whole subtree below
// it.
struct KeyNode {
    std::map<std::wstring, RegistryValue> Values;             // keyed by lower-cased name
    std::map<std::wstring, std::unique_ptr<KeyNode>> Children; // keyed by lower-cased name
};

std::recursive_mutex RegistryLock;
// Indexed by the predefined key's value less 0x80000000, so 0x80000002 is Roots[2]. The roots
// themselves are never removed.
KeyNode Roots[3];

// An open key is a heap-allocated path: the root index and the lower-cased components.
struct OpenKey {
    int Root;
    // Names rather than node pointers: after the key is deleted, a handle still open holds no
    // dangling node, and its next lookup just fails to find one.
    std::vector<std::wstring> Path;
};

std::wstring Lower(const std::wstring& text)
{
    std::wstring out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return (wchar_t)std::towlower(c); });
    return out;
}

// Turns a key and an optional subkey into a path without checking that the path exists; that is
// Find's part. A key that is neither null nor a predefined root is taken to be a live pointer made
// by Handle, so a closed or foreign handle must not reach this.
bool Resolve(HKEY key, LPCWSTR subKey, OpenKey& out)
{
    ULONG_PTR value = (ULONG_PTR)key;
    if (value >= 0x80000000u && value <= 0x80000002u) {
        out.Root = (int)(value - 0x80000000u);
        out.Path.clear();
    } else if (key) {
        // A copy, so that appending the subkey's parts leaves the caller's handle as it was.
        out = *reinterpret_cast<OpenKey*>(key);
    } else {
        return false;
    }
    if (subKey) {
        std::wstring part;
        for (const WCHAR* p = subKey;; ++p) {
            // The terminator ends a part just as a backslash does, so the last part needs no code
            // of its own. Empty parts are dropped: a subkey spelled One, two backslashes, Two, one
            // backslash gives "one" and "two".
            if (*p == L'\\' || *p == 0) {
                if (!part.empty())
                    out.Path.push_back(Lower(part));
                part.clear();
                if (*p == 0)
                    break;
            } else {
                part += *p;
            }
        }
    }
    return true;
}

// Walks down from the root one component at a time. With create set, every missing level is added,
// parents included; without it the first missing level gives null. An empty path gives the root
// itself. Callers hold RegistryLock, as the node is only good while nobody erases it.
KeyNode* Find(const OpenKey& key, bool create)
{
    KeyNode* node = &Roots[key.Root];
    for (const std::wstring& part : key.Path) {
        auto it = node->Children.find(part);
        if (it == node->Children.end()) {
            if (!create)
                return nullptr;
            it = node->Children.emplace(part, std::make_unique<KeyNode>()).first;
        }
        node = it->second.get();
    }
    return node;
}

HKEY Handle(const OpenKey& key) { return reinterpret_cast<HKEY>(new OpenKey(key)); }

} // namespace

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, struct _SECURITY_ATTRIBUTES*,
                        HKEY* result, LPDWORD disposition)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!result || !Resolve(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    // Has to be asked before the next line creates the key, or the disposition would always report
    // an existing one.
    bool existed = Find(path, false) != nullptr;
    Find(path, true);
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = Handle(path);
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!result || !Resolve(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    if (!Find(path, false))
        return ERROR_FILE_NOT_FOUND;
    *result = Handle(path);
    return ERROR_SUCCESS;
}

// Frees only the handle's path; the key and its values stay in the tree. Predefined roots were
// never allocated, so closing one does nothing.
LSTATUS RegCloseKey(HKEY key)
{
    ULONG_PTR value = (ULONG_PTR)key;
    if (value >= 0x80000000u && value <= 0x80000002u)
        return ERROR_SUCCESS;
    if (!key)
        return ERROR_INVALID_HANDLE;
    delete reinterpret_cast<OpenKey*>(key);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!Resolve(key, nullptr, path))
        return ERROR_INVALID_HANDLE;
    KeyNode* node = Find(path, false);
    if (!node)
        return ERROR_FILE_NOT_FOUND;
    // Null data stores an empty value whatever size says. A null value name means the unnamed
    // value, kept under the empty string.
    RegistryValue value{type, std::vector<BYTE>(data, data + (data ? size : 0))};
    node->Values[Lower(valueName ? valueName : L"")] = std::move(value);
    return ERROR_SUCCESS;
}

// With null data this only reports the type and size, so a caller can ask first and allocate
// after. If the buffer is too small, nothing is copied, the needed size is written back and
// ERROR_MORE_DATA is returned.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!Resolve(key, nullptr, path))
        return ERROR_INVALID_HANDLE;
    KeyNode* node = Find(path, false);
    if (!node)
        return ERROR_FILE_NOT_FOUND;
    auto it = node->Values.find(Lower(valueName ? valueName : L""));
    if (it == node->Values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = it->second.Type;
    DWORD needed = (DWORD)it->second.Data.size();
    if (data) {
        if (!size || *size < needed) {
            if (size)
                *size = needed;
            return ERROR_MORE_DATA;
        }
        std::copy(it->second.Data.begin(), it->second.Data.end(), data);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

// The lock is released between the open and the query. A key deleted in that gap makes the query
// return ERROR_FILE_NOT_FOUND, and the temporary handle is closed either way.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD, LPDWORD type, void* data, LPDWORD size)
{
    HKEY opened;
    LSTATUS status = RegOpenKeyExW(key, subKey, 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegQueryValueExW(opened, valueName, nullptr, type, static_cast<LPBYTE>(data), size);
    RegCloseKey(opened);
    return status;
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!Resolve(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    // A root has no parent to be erased from, so it is emptied in place.
    if (path.Path.empty()) {
        KeyNode* node = Find(path, false);
        node->Children.clear();
        node->Values.clear();
        return ERROR_SUCCESS;
    }
    std::wstring last = path.Path.back();
    path.Path.pop_back();
    // The key is removed through its parent, which owns it.
    KeyNode* parent = Find(path, false);
    if (!parent || parent->Children.erase(last) == 0)
        return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName)
{
    std::lock_guard<std::recursive_mutex> guard(RegistryLock);
    OpenKey path;
    if (!Resolve(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    KeyNode* node = Find(path, false);
    if (!node)
        return ERROR_FILE_NOT_FOUND;
    return node->Values.erase(Lower(valueName ? valueName : L"")) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::string path;
    if (!module) {
        char buffer[4096];
        // readlink writes no terminator, so the length it returns sets the end of the string.
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path.assign(buffer, (size_t)n);
    } else {
        Dl_info info;
        if (!dladdr((void*)module, &info) || !info.dli_fname) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = info.dli_fname;
        if (path.find('/') == std::string::npos) { // the executable itself reports a bare name
            char buffer[4096];
            ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
            if (n > 0)
                path.assign(buffer, (size_t)n);
        }
    }
    // Paths are UTF-8; decode them so that non-ASCII names survive.
    std::wstring wide;
    // One wide character per code point. A sequence cut off by the end of the string keeps the
    // bits read so far, and the jump past the end finishes the loop.
    for (size_t i = 0; i < path.size();) {
        unsigned char c = (unsigned char)path[i];
        uint32_t code = c;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For C3
        // A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            code = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < path.size(); ++k)
            code = (code << 6) | ((unsigned char)path[i + k] & 0x3F);
        wide += (wchar_t)code;
        i += 1 + extra;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Like the platform: a name that does not fit is cut, terminated, and the full size is returned.
    if (wide.size() >= size) {
        // With size 5 and an eight-character path, four characters and the terminator are written
        // and 5 is returned.
        std::copy(wide.begin(), wide.begin() + (size - 1), fileName);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), fileName);
    fileName[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return (DWORD)wide.size();
}
