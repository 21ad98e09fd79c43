/*
 * Builds the name under which modules meet, and guards the slot behind it with a counter that
 * lives in the shared memory itself. The name depends only on process, layout version and file
 * name, so equal inputs lead to the same slot. A caller takes the counter before it reads or
 * changes the slot's writer, and releases it once afterwards.
 */
#include "support/TraceMapping.h"

#include <cstdio>

#include "support/Stopwatch.h"

namespace {

constexpr DWORD SpinStepMilliseconds = 10;

// Appends one byte while room remains for the terminating zero.
void Put(char* name, size_t capacity, size_t& length, char c)
{
    // Bytes that do not fit are dropped silently, so a name cut short may end inside a multi-byte
    // character.
    if (length + 1 < capacity)
        name[length++] = c;
}

} // namespace

void FormatTraceMappingName(DWORD processId, const WCHAR* fileName, char* name, size_t capacity)
{
    int n = std::snprintf(name, capacity, "%08X.%d.", (unsigned)processId, TraceWriterLayoutVersion);
    // snprintf returns the length it wanted, not the length it stored, so a cut prefix counts as
    // capacity - 1 and an error as 0.
    size_t length = n < 0 ? 0 : (size_t)n < capacity ? (size_t)n : capacity - 1;
    for (const WCHAR* at = fileName; *at; ++at) {
        uint32_t c = (uint32_t)*at;
        if (c == '\\') {
            Put(name, capacity, length, '/');
        } else if (c < 0x80) {
            Put(name, capacity, length, (char)c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
            Put(name, capacity, length, (char)(0xC0 | (c >> 6)));
            Put(name, capacity, length, (char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // UTF-16 halves on Windows are written one by one; they still name one file alike.
            Put(name, capacity, length, (char)(0xE0 | (c >> 12)));
            Put(name, capacity, length, (char)(0x80 | ((c >> 6) & 0x3F)));
            Put(name, capacity, length, (char)(0x80 | (c & 0x3F)));
        } else {
            Put(name, capacity, length, (char)(0xF0 | (c >> 18)));
            Put(name, capacity, length, (char)(0x80 | ((c >> 12) & 0x3F)));
            Put(name, capacity, length, (char)(0x80 | ((c >> 6) & 0x3F)));
            Put(name, capacity, length, (char)(0x80 | (c & 0x3F)));
        }
    }
    name[length] = 0;
}

void TakeTraceSpinCounter(TraceMappingSlot* slot)
{
    // Only the thread that raises the counter from 0 to 1 holds it; the others take their own
    // increment back before they sleep.
    while (InterlockedIncrement(&slot->Spin) > 1) {
        InterlockedDecrement(&slot->Spin);
        Sleep(SpinStepMilliseconds);
    }
}

bool TakeTraceSpinCounter(TraceMappingSlot* slot, DWORD timeoutMilliseconds)
{
    Stopwatch waited;
    waited.Start();
    while (InterlockedIncrement(&slot->Spin) > 1) {
        InterlockedDecrement(&slot->Spin);
        // Checked after a failed try, so a timeout of 0 still tries once. The increment is already
        // undone here: after false the caller must not release.
        if (waited.ElapsedMilliseconds() >= timeoutMilliseconds)
            return false;
        Sleep(SpinStepMilliseconds);
    }
    return true;
}

void ReleaseTraceSpinCounter(TraceMappingSlot* slot) { InterlockedDecrement(&slot->Spin); }
