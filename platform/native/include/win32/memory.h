// The process heap, task memory, MulDiv and the last-error value.
#pragma once

#include "win32/types.h"

#define HEAP_ZERO_MEMORY 0x00000008

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

// (a * b) / c rounded half away from zero; -1 when c is 0 or the result does not fit.
INT MulDiv(INT number, INT numerator, INT denominator);

DWORD GetLastError();
void SetLastError(DWORD error);
