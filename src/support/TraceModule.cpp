/*
 * Carries a message from format string to shared writer: Message formats it, Output adds the
 * prefix and hands the line to the debugger, the file or both. The first line for the file
 * attaches the module through the named mapping, and later lines reuse the stored pointer. Attach
 * and Detach run under the module's lock and take the mapping's spin counter inside it, in that
 * order. Once Detach has set Closing, no new attachment is made.
 */
#include "support/TraceModule.h"

#include <cstdio>
#include <cwchar>

#include "support/Trace.h"
#include "support/TraceLine.h"
#include "support/TraceMapping.h"
#include "support/TraceWriter.h"

TraceModule::TraceModule(uint32_t flags, const WCHAR* fileName) : Flags(flags)
{
    size_t length = std::wcslen(fileName);
    if (length >= MAX_PATH)
        length = 0; // no file to write to: attaching fails and the lines are lost
    std::wmemcpy(FileName, fileName, length);
    FileName[length] = 0;
}

TraceModule::~TraceModule() { Detach(); }

void TraceModule::Message(const char* format, va_list arguments)
{
    if (!(Flags & TraceEnabled) || !format)
        return;
    char text[TraceLineCapacity];
    // Only a formatting error drops the message; text longer than the buffer is cut and still goes
    // out.
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0)
        return;
    Output(text);
}

void TraceModule::Output(const char* message)
{
    TraceStamps stamps;
    // A continuation keeps the default stamps and leaves the clock alone, so the previous time is
    // that of the last stamped line.
    if (message[0] == '\n') {
        if (Flags & TraceTime) {
            AutoLock guard(Lock);
            stamps.TimeOfDay = Clock.Stamp(&stamps.PreviousTimeOfDay);
        }
        if (Flags & TraceHandleCount) {
            DWORD count = 0;
            stamps.HandleCount = GetProcessHandleCount(GetCurrentProcess(), &count) ? (LONG)count : -1;
        }
        if (Flags & TraceThreadId)
            stamps.ThreadId = GetCurrentThreadId();
    }
    char line[TraceLineCapacity];
    size_t length = ComposeTraceLine(Flags, message, stamps, line, sizeof line);
    if (Flags & TraceDebugOutput)
        OutputDebugStringA(line);
    if (Flags & TraceToFile) {
        // Read without the lock, which keeps the usual case cheap; Attach looks again under it.
        TraceWriter* writer = Writer.load();
        if (!writer)
            writer = Attach();
        if (writer)
            writer->Append(line, length, this);
    } else if (Flags & TraceDebugOutput) {
        Sleep(0);
    }
}

TraceWriter* TraceModule::Attach()
{
    if (Closing || !FileName[0])
        return nullptr;
    AutoLock guard(Lock);
    // Detach may have run while this thread waited for the lock; attaching now would leave an
    // attachment that nobody ends.
    if (Closing)
        return nullptr;
    if (TraceWriter* writer = Writer.load())
        return writer; // another thread attached meanwhile

    char name[TraceMappingNameCapacity];
    FormatTraceMappingName(GetCurrentProcessId(), FileName, name, sizeof name);
    // Opens the mapping if another module already made it. A new one is zero-filled, which reads
    // as no writer and a free spin counter.
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TraceMappingSlot), name);
    if (!mapping)
        return nullptr;
    auto* slot = static_cast<TraceMappingSlot*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceMappingSlot)));
    if (!slot) {
        CloseHandle(mapping);
        return nullptr;
    }
    // Held until the attachment is counted; otherwise the last other module could free the writer
    // between the read of the slot and Attach.
    TakeTraceSpinCounter(slot);
    TraceWriter* writer = slot->Writer;
    if (!writer) {
        writer = TraceWriter::Create(FileName);
        slot->Writer = writer;
    }
    if (writer)
        writer->Attach();
    ReleaseTraceSpinCounter(slot);
    // The view can go, since the open handle alone keeps the mapping and its name alive.
    UnmapViewOfFile(slot);
    if (!writer) {
        CloseHandle(mapping);
        return nullptr;
    }
    Mapping = mapping;
    Writer = writer;
    return writer;
}

void TraceModule::Detach()
{
    Closing = true;
    AutoLock guard(Lock);
    // Never attached, or already detached: the destructor may follow an explicit Detach.
    if (!Mapping)
        return;
    auto* slot = static_cast<TraceMappingSlot*>(
        MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceMappingSlot)));
    // Release returns true only when spinTaken allowed it to free the writer, so the slot is not
    // null where it is cleared below.
    bool spinTaken = slot && TakeTraceSpinCounter(slot, TraceDetachSpinTimeout);
    TraceWriter* writer = Writer.exchange(nullptr);
    // Without the view or the spin counter another module may still find the writer through
    // the mapping, so it stays, published, for the next module to take up.
    if (writer->Release(this, spinTaken))
        slot->Writer = nullptr;
    // Given back only after the slot is cleared, so the next module to take it finds null and not
    // a freed writer.
    if (spinTaken)
        ReleaseTraceSpinCounter(slot);
    if (slot)
        UnmapViewOfFile(slot);
    CloseHandle(Mapping);
    Mapping = nullptr;
}
