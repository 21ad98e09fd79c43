// The registry calls (an in-process store), GetModuleFileNameW and the module entry hook.
#pragma once

#include "win32/types.h"

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES_REG;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
// The registry views of a 64-bit system; this store has one view, which both flags name.
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_ANY 0x0000FFFFu

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        struct _SECURITY_ATTRIBUTES* security, HKEY* result, LPDWORD disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, void* data,
                     LPDWORD size);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName);

// Natively: a null module is the executable; any other handle is an address inside a loaded module.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// No loader calls a module's entry point on this host: this runs it at load and unload, with the
// module identified by an address inside it, as GetModuleFileNameW expects.
#define QMX_MODULE_ENTRY_POINT(entry)                                                             \
    namespace {                                                                                   \
    struct QmxModuleEntryRunner {                                                                 \
        QmxModuleEntryRunner() { entry((HINSTANCE)(void*)&Anchor, DLL_PROCESS_ATTACH, nullptr); } \
        ~QmxModuleEntryRunner() { entry((HINSTANCE)(void*)&Anchor, DLL_PROCESS_DETACH, nullptr); } \
        static char Anchor;                                                                       \
    };                                                                                            \
    char QmxModuleEntryRunner::Anchor;                                                            \
    QmxModuleEntryRunner QmxModuleEntryRunnerInstance;                                            \
    }
