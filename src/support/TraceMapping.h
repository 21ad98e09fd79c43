// The named mapping through which the modules of one process that trace to the same file
// find their one shared writer: the writer's address and a spin counter that guards it.
#pragma once

#include <cstddef>

#include "platform.h"

struct TraceWriter;

// A pointer-sized address slot: 4 bytes on the 32-bit target, 8 natively.
struct TraceMappingSlot {
    TraceWriter* volatile Writer;
    volatile LONG Spin;
};

// Part of the mapping's name: modules share a writer only when they lay it out alike.
constexpr int TraceWriterLayoutVersion = 322;
constexpr size_t TraceMappingNameCapacity = 1024; // room for any name of a MAX_PATH file name

// "%08X.%d.%S" of the process, the layout and the file name, with every backslash made a
// slash, since a mapping's name may hold none. Characters beyond ASCII are written in UTF-8.
void FormatTraceMappingName(DWORD processId, const WCHAR* fileName, char* name, size_t capacity);

// Takes the spin counter, waiting in steps of 10 ms; with a timeout, false when it passed.
void TakeTraceSpinCounter(TraceMappingSlot* slot);
bool TakeTraceSpinCounter(TraceMappingSlot* slot, DWORD timeoutMilliseconds);
void ReleaseTraceSpinCounter(TraceMappingSlot* slot);
