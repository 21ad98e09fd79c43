#include "support/TraceWriter.h"

#include <cwchar>
#include <new>

namespace {

constexpr DWORD LockRetryStep = 100;
constexpr DWORD BusyWaitStep = 10;
const uint8_t ByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// A lone "\n", a lone "\r" and a "\r\n" pair each become "\r\n".
void AppendWithLineBreaks(CHeapBuffer& buffer, const char* line, size_t length)
{
    uint8_t* tail;
    if (length > (size_t)INT32_MAX / 2 || FAILED(buffer.Extend((int32_t)(length * 2), &tail)))
        return;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = line[i];
        if (c == '\r' || c == '\n') {
            tail[n++] = '\r';
            tail[n++] = '\n';
            if (c == '\r' && i + 1 < length && line[i + 1] == '\n')
                ++i;
        } else {
            tail[n++] = (uint8_t)c;
        }
    }
    buffer.Size += (uint32_t)n;
}

// Turns name into a file of the same name inside a directory of that name, making the
// directory when nothing exists there. False when that cannot be done.
bool RedirectIntoDirectory(WCHAR* name)
{
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(name, nullptr))
            return false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    size_t length = std::wcslen(name);
    size_t base = 0;
    WCHAR separator = L'/';
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == L'\\' || name[i] == L'/') {
            separator = name[i];
            base = i + 1;
        } else if (name[i] == L':') {
            base = i + 1;
        }
    }
    size_t baseLength = length - base;
    if (baseLength == 0 || length + 1 + baseLength >= MAX_PATH)
        return false;
    name[length] = separator;
    std::wmemcpy(name + length + 1, name + base, baseLength);
    name[length + 1 + baseLength] = 0;
    return true;
}

} // namespace

TraceWriter* TraceWriter::Create(const WCHAR* fileName)
{
    size_t length = std::wcslen(fileName);
    if (length >= MAX_PATH)
        return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TraceWriter));
    if (!block)
        return nullptr;
    TraceWriter* writer = ::new (block) TraceWriter;
    writer->Lock.Initialize();
    writer->Pending = nullptr;
    writer->Clock.Start();
    writer->Attachments = 0;
    writer->TimerQueue = nullptr;
    writer->Timer = nullptr;
    writer->TimerOwner = nullptr;
    writer->TimerBusy = 0;
    writer->MayRedirect = 1;
    std::wmemcpy(writer->FileName, fileName, length + 1);
    return writer;
}

void TraceWriter::Destroy(TraceWriter* writer)
{
    delete writer->Pending;
    writer->Lock.Delete();
    writer->~TraceWriter();
    HeapFree(GetProcessHeap(), 0, writer);
}

void TraceWriter::Append(const char* line, size_t length, const void* module)
{
    Lock.Enter();
    if (!Pending) {
        void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(CHeapBuffer));
        if (block)
            Pending = ::new (block) CHeapBuffer; // freed by its deleting destructor, on the same heap
    }
    if (Pending) {
        AppendWithLineBreaks(*Pending, line, length);
        if (!TimerQueue)
            StartTimer(module);
    }
    Lock.Leave();
}

// Called under the lock.
void TraceWriter::StartTimer(const void* module)
{
    HANDLE queue = CreateTimerQueue();
    if (!queue)
        return;
    if (InterlockedCompareExchangePointer(&TimerQueue, queue, nullptr) != nullptr) {
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
        return;
    }
    HANDLE timer = nullptr;
    if (CreateTimerQueueTimer(&timer, queue, OnTimer, this, TraceFlushPeriod, TraceFlushPeriod, WT_EXECUTEDEFAULT)) {
        Timer = timer;
        TimerOwner = module;
    } else {
        InterlockedExchangePointer(&TimerQueue, nullptr);
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    }
}

// Called by the timer's owner outside the lock: a running callback may be waiting for it.
void TraceWriter::StopTimer()
{
    HANDLE queue = TimerQueue;
    HANDLE timer = Timer;
    LONG busy = InterlockedIncrement(&TimerBusy);
    DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE);
    DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    // Cleared, so that the next line from a module still attached starts a timer of its own.
    InterlockedCompareExchangePointer(&Timer, nullptr, timer);
    TimerOwner = nullptr;
    InterlockedCompareExchangePointer(&TimerQueue, nullptr, queue);
    if (busy > 1) {
        for (DWORD waited = 0; TimerBusy > 1 && waited < TraceReleaseTimeout; waited += BusyWaitStep)
            Sleep(BusyWaitStep);
    }
    // Given back: a timer made later must be able to flush again.
    InterlockedDecrement(&TimerBusy);
}

void CALLBACK TraceWriter::OnTimer(void* parameter, BOOLEAN)
{
    TraceWriter* writer = static_cast<TraceWriter*>(parameter);
    if (InterlockedIncrement(&writer->TimerBusy) == 1)
        writer->Flush(true);
    InterlockedDecrement(&writer->TimerBusy);
}

void TraceWriter::Flush(bool ageCheck)
{
    CHeapBuffer bytes;
    Lock.Enter();
    if (Pending && (!ageCheck || Clock.ElapsedMilliseconds() > TraceMinimumFlushAge))
        bytes.Swap(Pending);
    Lock.Leave();
    WriteOut(bytes);
}

void TraceWriter::WriteOut(CHeapBuffer& bytes)
{
    if (bytes.Size == 0)
        return;
    WriteToFile(bytes.Data, bytes.Size);
    bytes.Clear();
    Lock.Enter();
    Clock.Restart();
    Lock.Leave();
}

void TraceWriter::WriteToFile(const uint8_t* bytes, uint32_t size)
{
    WCHAR path[MAX_PATH];
    Lock.Enter();
    std::wmemcpy(path, FileName, MAX_PATH);
    Lock.Leave();

    Stopwatch trying;
    trying.Start();
    HANDLE file;
    for (;;) {
        file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && Redirect(path))
            continue;
        // Retried whether or not the path was redirected: another writer of the file is brief.
        if ((error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) &&
            trying.ElapsedMilliseconds() < TraceOpenTimeout) {
            Sleep(1);
            continue;
        }
        return; // the bytes are dropped
    }
    DWORD written;
    LARGE_INTEGER fileSize;
    if (GetFileSizeEx(file, &fileSize) && fileSize.QuadPart == 0)
        WriteFile(file, ByteOrderMark, sizeof ByteOrderMark, &written, nullptr);
    LARGE_INTEGER none;
    none.QuadPart = 0;
    SetFilePointerEx(file, none, nullptr, FILE_END);
    WriteFile(file, bytes, size, &written, nullptr);
    CloseHandle(file);
}

// Points path at the redirected file: redirects once for the writer, or takes up the
// redirect another thread made meanwhile. False when neither applies.
bool TraceWriter::Redirect(WCHAR* path)
{
    bool redirected = false;
    Lock.Enter();
    if (MayRedirect) {
        if (RedirectIntoDirectory(FileName)) {
            MayRedirect = 0;
            redirected = true;
        }
    } else {
        redirected = std::wcscmp(path, FileName) != 0;
    }
    if (redirected)
        std::wmemcpy(path, FileName, MAX_PATH);
    Lock.Leave();
    return redirected;
}

bool TraceWriter::TryLockFor(DWORD milliseconds)
{
    for (DWORD waited = 0;; waited += LockRetryStep) {
        if (Lock.TryEnter())
            return true;
        if (waited >= milliseconds)
            return false;
        Sleep(LockRetryStep);
    }
}

bool TraceWriter::Release(const void* module, bool mayFree)
{
    bool last = InterlockedDecrement(&Attachments) == 0;
    // A thread that keeps the lock past the timeout keeps the writer too: it is not freed under it.
    bool locked = TryLockFor(TraceReleaseTimeout);
    if (locked) {
        CHeapBuffer bytes;
        if (Pending)
            bytes.Swap(Pending);
        WriteOut(bytes);
        delete Pending;
        Pending = nullptr;
        Lock.Leave();
    }
    if (TimerOwner == module && Timer)
        StopTimer();
    if (!last || !locked || !mayFree || TimerQueue)
        return false;
    Flush(false);
    Destroy(this);
    return true;
}
