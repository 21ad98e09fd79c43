// The Win32 services of the trace log: named file mappings, timer queues, local time,
// handle counts and debugger output.
#pragma once

#include "win32/file.h"
#include "win32/types.h"

#define ERROR_LOCK_VIOLATION 33L

// File mappings. Only mappings backed by the paging file exist here, shared by name
// within this process, which is where the modules that meet through them live.
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// Timer queues. A completion event of INVALID_HANDLE_VALUE waits for running callbacks;
// null does not wait. Other completion events are not offered.
#define WT_EXECUTEDEFAULT 0x00000000u
typedef void(CALLBACK* WAITORTIMERCALLBACK)(void* parameter, BOOLEAN timerOrWaitFired);

HANDLE CreateTimerQueue();
BOOL CreateTimerQueueTimer(HANDLE* newTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, void* parameter,
                           DWORD dueTime, DWORD period, ULONG flags);
BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent);
BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent);

// Clocks.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

void GetLocalTime(LPSYSTEMTIME time);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetTickCount();

// The process, its handles and the debugger.
HANDLE GetCurrentProcess();
BOOL GetProcessHandleCount(HANDLE process, DWORD* handleCount);
void OutputDebugStringA(LPCSTR text);

// Directories and attributes.
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
DWORD GetFileAttributesW(LPCWSTR fileName);

// Stand-in internals, not part of the platform.
// CloseHandle's share for mapping handles: true when the handle was one and is now closed.
bool NativeCloseMappingHandle(HANDLE handle);
// Where OutputDebugStringA's texts go; null (the default) drops them, as with no debugger attached.
typedef void (*NativeDebugOutputSink)(const char* text, void* context);
void NativeSetDebugOutputSink(NativeDebugOutputSink sink, void* context);
// Live timer queues and file mappings, for tests that check that nothing was made.
int NativeLiveTimerQueueCount();
int NativeLiveMappingCount();
