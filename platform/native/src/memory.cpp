/*
 * Provides the Windows last-error value, the process heap, the COM task allocator and MulDiv on
 * top of the C library. Heap and task blocks both come from malloc, and the heap handle passed in
 * is ignored. Requests for zero bytes are raised to one, so a null result means failure.
 */
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {
// One value per thread, so a failure on one thread does not overwrite another's.
thread_local DWORD LastError = 0;
// Only its address matters, as a non-null heap handle.
int ProcessHeapTag;
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD error) { LastError = error; }

HANDLE GetProcessHeap() { return &ProcessHeapTag; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes)
{
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID block, SIZE_T bytes)
{
    if (!block)
        return nullptr; // the platform refuses to resize a null block
    // Read before realloc, which may free the old block.
    size_t old = malloc_usable_size(block);
    void* grown = std::realloc(block, bytes ? bytes : 1);
    // The old block is still valid here and still belongs to the caller.
    if (!grown) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old)
        std::memset(static_cast<char*>(grown) + old, 0, bytes - old);
    return grown;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block)
{
    std::free(block);
    return TRUE;
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) { return std::realloc(block, bytes ? bytes : 1); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

INT MulDiv(INT number, INT numerator, INT denominator)
{
    if (denominator == 0)
        return -1;
    // 64 bits hold any product of two 32-bit values.
    int64_t product = (int64_t)number * numerator;
    int64_t divisor = denominator;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Round half away from zero, as the platform does.
    int64_t result = product >= 0 ? (product + divisor / 2) / divisor : (product - divisor / 2) / divisor;
    // The failure value -1 can also be a genuine quotient.
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return (INT)result;
}
