// The process-wide writer of one trace file. Every module of the process that traces to
// that file appends its lines here, under the writer's lock; a timer of the queue writes
// them out every 500 ms, opening, appending to and closing the file each time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/Buffer.h"
#include "platform.h"
#include "support/Stopwatch.h"
#include "support/TraceLock.h"

// Lives on the process heap so that whichever module detaches last can free it; each
// module works on it with its own code, so its layout is part of the mapping's name.
struct TraceWriter {
    // A writer for fileName with no attachment yet; null when memory is short or the name
    // does not fit MAX_PATH.
    static TraceWriter* Create(const WCHAR* fileName);
    // Frees at once, whatever is attached: for a writer that nothing can reach any more.
    static void Destroy(TraceWriter* writer);

    void Attach() { InterlockedIncrement(&Attachments); }
    // Adds one line, with its line breaks made "\r\n", and starts the flush timer, owned by
    // module, when there is none. The line is dropped when memory is short.
    void Append(const char* line, size_t length, const void* module);
    // Writes out what is pending; with the age check only once 50 ms passed since the last write.
    void Flush(bool ageCheck);
    // Ends the attachment of module: writes out what is pending and, when module made the
    // timer, deletes it. Frees the writer when this was the last attachment, mayFree allows
    // it and nothing can still reach it: true then, and the writer is gone.
    bool Release(const void* module, bool mayFree);

    static void CALLBACK OnTimer(void* writer, BOOLEAN fired);

    TraceLock Lock;
    CHeapBuffer* Pending;          // not yet written; null until the first line
    Stopwatch Clock;               // restarted after every write to the file
    LONG Attachments;
    HANDLE volatile TimerQueue;
    HANDLE volatile Timer;
    const void* volatile TimerOwner; // the module whose code the timer calls
    volatile LONG TimerBusy;       // keeps the timer's flushes from overlapping
    volatile LONG MayRedirect;     // 1 until the path has been redirected into a directory
    // Kept here rather than per module, so that every module writes where a redirect went.
    WCHAR FileName[MAX_PATH];

private:
    void StartTimer(const void* module);
    void StopTimer();
    void WriteOut(CHeapBuffer& bytes);
    void WriteToFile(const uint8_t* bytes, uint32_t size);
    bool Redirect(WCHAR* path);
    bool TryLockFor(DWORD milliseconds);
};

constexpr DWORD TraceFlushPeriod = 500;      // milliseconds between the timer's flushes
constexpr int64_t TraceMinimumFlushAge = 50; // the timer writes only this long after the last write
constexpr int64_t TraceOpenTimeout = 1000;   // for retrying an open that meets a sharing violation
constexpr DWORD TraceReleaseTimeout = 1000;  // for taking the lock and for a running flush at release
