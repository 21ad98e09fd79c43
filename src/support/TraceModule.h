// One module's side of the trace: its flags, its trace file, its clock, and its attachment
// to the process-wide writer that it finds or makes through the named mapping. A tracing
// build has one, made at the first line and detached when the module unloads.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform.h"
#include "support/CriticalSection.h"
#include "support/TraceClock.h"

struct TraceWriter;

class TraceModule {
public:
    TraceModule(uint32_t flags, const WCHAR* fileName);
    ~TraceModule();
    TraceModule(const TraceModule&) = delete;
    TraceModule& operator=(const TraceModule&) = delete;

    // Formats into a 2048-byte buffer and outputs the text; nothing unless the flags enable
    // tracing or when format is null.
    void Message(const char* format, va_list arguments);
    // Prefixes the text as the flags ask and sends it to the debugger and the file.
    void Output(const char* message);
    // Leaves the writer for good; lines after this are lost. Called on unload; no other
    // thread of this module may be tracing then.
    void Detach();

    // The writer this module is attached to, null when none.
    TraceWriter* AttachedWriter() const { return Writer.load(); }

private:
    TraceWriter* Attach();

    const uint32_t Flags;
    CritSec Lock; // serialises attaching, detaching and the clock
    HANDLE Mapping = nullptr; // held open while attached, so that the mapping lives
    std::atomic<TraceWriter*> Writer{nullptr};
    std::atomic<bool> Closing{false};
    WCHAR FileName[MAX_PATH];
    TraceClock Clock;
};

constexpr DWORD TraceDetachSpinTimeout = 1000; // milliseconds detach waits for the spin counter
