// The trace log's Win32 services over POSIX: mappings named within this process, timer
// queues with one thread per timer, the local and monotonic clocks, the descriptor count
// as the handle count, and a replaceable sink for debugger output.
#include "platform.h"
#include "utf8_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- File mappings ---

struct MappingObject {
    // Shared storage behind one or more handles and views. It lives while either count is above
    // zero, so a view stays usable after the last handle is closed, and the name can still be
    // opened until the last view goes.
    std::string Name; // empty for an unnamed mapping
    uint8_t* Bytes;
    size_t Size;
    int Handles;
    int Views;
};

// Each create or open makes its own handle, so each must be closed on its own, even when several
// lead to the same object.
struct MappingHandle {
    MappingObject* Object;
};

struct MappingView {
    const void* Address;
    MappingObject* Object;
};

// Lock guards the three lists and the counts inside the objects. Handles and views are looked up
// in the lists before use, so an unknown pointer is refused without being dereferenced.
struct MappingRegistry {
    std::mutex Lock;
    std::vector<MappingObject*> Objects;
    std::vector<MappingHandle*> Handles;
    std::vector<MappingView> Views;
};

// Never destroyed: modules may detach from static destructors that run after ours would.
MappingRegistry& Mappings()
{
    static MappingRegistry* registry = new MappingRegistry;
    return *registry;
}

// Called with the registry's lock held.
void FreeIfUnused(MappingRegistry& registry, MappingObject* object)
{
    if (object->Handles > 0 || object->Views > 0)
        return;
    registry.Objects.erase(std::find(registry.Objects.begin(), registry.Objects.end(), object));
    std::free(object->Bytes);
    delete object;
}

// Called with the registry's lock held. Counts the handle on the object, so the caller must not do
// so too.
MappingHandle* NewHandle(MappingRegistry& registry, MappingObject* object)
{
    MappingHandle* handle = new MappingHandle{object};
    ++object->Handles;
    registry.Handles.push_back(handle);
    return handle;
}

MappingObject* FindByName(MappingRegistry& registry, const char* name)
{
    for (MappingObject* object : registry.Objects)
        if (!object->Name.empty() && object->Name == name)
            return object;
    return nullptr;
}

// --- Timer queues ---

struct TimerState {
    // Shared by the timer's thread and its TimerObject through shared_ptr, because a detached
    // thread may go on using it after the TimerObject is deleted. Lock guards Cancelled; the other
    // settings are filled in before the thread starts and do not change afterwards.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Cancelled = false;
    WAITORTIMERCALLBACK Callback;
    void* Parameter;
    DWORD DueTime;
    DWORD Period;
};

struct TimerQueueObject;

struct TimerObject {
    std::shared_ptr<TimerState> State;
    std::thread Thread;
    TimerQueueObject* Queue;
};

struct TimerQueueObject {
    std::mutex Lock;
    std::vector<TimerObject*> Timers;
};

std::atomic<int> LiveTimerQueues{0};

// Body of a timer's thread: waits until the due time, calls back, and repeats if there is a
// period. The state is taken by value to keep it alive for as long as the thread runs.
void RunTimer(std::shared_ptr<TimerState> state)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(state->DueTime);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(state->Lock);
            // The wait returns true only when cancelled; reaching the due time returns false and
            // goes on to the callback. The predicate also covers spurious wake-ups and a
            // cancellation made before the wait began.
            if (state->Changed.wait_until(guard, due, [&] { return state->Cancelled; }))
                return;
        }
        // Called without the lock, so a callback may delete its own timer: StopTimer needs the
        // same lock to set Cancelled.
        state->Callback(state->Parameter, TRUE);
        if (state->Period == 0)
            return;
        // Added to the previous due time, not to the present, so the callback's running time does
        // not pile up as drift. With a due time of 100 and a period of 50 the calls are due at
        // 100, 150 and 200 ms; after a slow callback, overdue calls follow at once.
        due += std::chrono::milliseconds(state->Period);
    }
}

// Stops one timer that is no longer in its queue's list.
BOOL StopTimer(TimerObject* timer, HANDLE completionEvent)
{
    {
        // Set under the lock so that the timer thread cannot check the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> guard(timer->State->Lock);
        timer->State->Cancelled = true;
    }
    timer->State->Changed.notify_all();
    // A callback that deletes its own timer cannot wait for itself; its thread ends on its own.
    if (completionEvent == INVALID_HANDLE_VALUE && timer->Thread.get_id() != std::this_thread::get_id())
        timer->Thread.join();
    else
        timer->Thread.detach();
    // Only the handle object goes here. The thread was joined or detached just above, which it
    // must be, since destroying a joinable std::thread ends the process.
    delete timer;
    return TRUE;
}

// --- Debugger output ---

std::mutex DebugOutputLock;
// Sink and context change together under DebugOutputLock, so a sink is not called with another
// one's context.
NativeDebugOutputSink DebugOutputSink = nullptr;
void* DebugOutputContext = nullptr;

// --- Paths ---

DWORD ErrorFromErrno(int error)
{
    // Codes without a case of their own become ERROR_INVALID_PARAMETER.
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name)
{
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE); // only the paging file backs mappings here
        return nullptr;
    }
    uint64_t size = ((uint64_t)maximumSizeHigh << 32) | maximumSizeLow;
    // Sizes from 1 byte up to and including 1 GiB are accepted. The protection is checked but not
    // kept: the memory is writable under either value.
    if (size == 0 || size > (1u << 30) || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    if (name && *name) {
        // An existing name yields a new handle to the same object, at its original size; the size
        // asked for now is ignored. The handle is valid although the last error is
        // ERROR_ALREADY_EXISTS, which is how a caller tells it from a new mapping.
        if (MappingObject* existing = FindByName(registry, name)) {
            MappingHandle* handle = NewHandle(registry, existing);
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    // Zero-filled, as a fresh mapping backed by the paging file is on Windows.
    uint8_t* bytes = static_cast<uint8_t*>(std::calloc(1, (size_t)size));
    if (!bytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MappingObject* object = new MappingObject{name ? name : "", bytes, (size_t)size, 0, 0};
    registry.Objects.push_back(object);
    MappingHandle* handle = NewHandle(registry, object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    MappingObject* existing = FindByName(registry, name);
    if (!existing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return NewHandle(registry, existing);
}

// A view is a pointer straight into the object's bytes, so all views of an object see each other's
// writes. The access argument is ignored, and the offset needs no alignment.
LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto found = std::find(registry.Handles.begin(), registry.Handles.end(), static_cast<MappingHandle*>(mapping));
    if (found == registry.Handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    MappingObject* object = (*found)->Object;
    uint64_t offset = ((uint64_t)offsetHigh << 32) | offsetLow;
    // Checking the offset first keeps the subtraction from wrapping. For an object of 4096 bytes
    // and offset 4000, 96 bytes pass and 97 fail. Zero bytes pass too, and the view reaches to the
    // end of the object.
    if (offset >= object->Size || bytes > object->Size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* address = object->Bytes + offset;
    ++object->Views;
    registry.Views.push_back({address, object});
    return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress)
{
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // Mapping the same offset twice gives the same address twice, with one entry each. Such
    // entries name the same object, so it does not matter which is removed, and each map needs its
    // own unmap.
    auto found = std::find_if(registry.Views.begin(), registry.Views.end(),
                              [&](const MappingView& view) { return view.Address == baseAddress; });
    if (found == registry.Views.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MappingObject* object = found->Object;
    registry.Views.erase(found);
    --object->Views;
    FreeIfUnused(registry, object);
    return TRUE;
}

// Returns false, leaving the handle alone, when it is not one of the mapping handles.
bool NativeCloseMappingHandle(HANDLE handle)
{
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto found = std::find(registry.Handles.begin(), registry.Handles.end(), static_cast<MappingHandle*>(handle));
    if (found == registry.Handles.end())
        return false;
    MappingObject* object = (*found)->Object;
    registry.Handles.erase(found);
    delete static_cast<MappingHandle*>(handle);
    --object->Handles;
    FreeIfUnused(registry, object);
    return true;
}

int NativeLiveMappingCount()
{
    MappingRegistry& registry = Mappings();
    std::lock_guard<std::mutex> guard(registry.Lock);
    return (int)registry.Objects.size();
}

HANDLE CreateTimerQueue()
{
    TimerQueueObject* queue = new TimerQueueObject;
    ++LiveTimerQueues;
    return queue;
}

// Every timer gets a thread of its own, so callbacks of different timers can run at the same time.
// A period of 0 makes the timer fire once. The flags argument is ignored.
BOOL CreateTimerQueueTimer(HANDLE* newTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, void* parameter,
                           DWORD dueTime, DWORD period, ULONG)
{
    if (!newTimer || !timerQueue || !callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TimerQueueObject* queue = static_cast<TimerQueueObject*>(timerQueue);
    auto state = std::make_shared<TimerState>();
    state->Callback = callback;
    state->Parameter = parameter;
    state->DueTime = dueTime;
    state->Period = period;
    TimerObject* timer = new TimerObject{state, std::thread(), queue};
    {
        std::lock_guard<std::mutex> guard(queue->Lock);
        queue->Timers.push_back(timer);
        // Started under the queue's lock so that a delete cannot see the timer without its thread.
        timer->Thread = std::thread(RunTimer, state);
    }
    *newTimer = timer;
    return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent)
{
    // Two ways of ending are supported: null returns without waiting for a running callback, and
    // INVALID_HANDLE_VALUE waits for it. A real event to signal is refused.
    if (completionEvent && completionEvent != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TimerQueueObject* queue = static_cast<TimerQueueObject*>(timerQueue);
    TimerObject* object = static_cast<TimerObject*>(timer);
    {
        std::lock_guard<std::mutex> guard(queue->Lock);
        auto found = std::find(queue->Timers.begin(), queue->Timers.end(), object);
        if (found == queue->Timers.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Whoever takes the timer off the list is the one to stop it, so of two competing deletes
        // the second finds nothing and fails. The stop itself runs after the queue's lock is
        // released, since it may wait for a callback that uses the same queue.
        queue->Timers.erase(found);
    }
    return StopTimer(object, completionEvent);
}

BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent)
{
    if (!timerQueue || (completionEvent && completionEvent != INVALID_HANDLE_VALUE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TimerQueueObject* queue = static_cast<TimerQueueObject*>(timerQueue);
    std::vector<TimerObject*> timers;
    {
        std::lock_guard<std::mutex> guard(queue->Lock);
        // Takes the whole list at once, so the waits below happen without the queue's lock.
        timers.swap(queue->Timers);
    }
    for (TimerObject* timer : timers)
        StopTimer(timer, completionEvent);
    delete queue;
    --LiveTimerQueues;
    return TRUE;
}

int NativeLiveTimerQueueCount() { return LiveTimerQueues.load(); }

void GetLocalTime(LPSYSTEMTIME time)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    time->wYear = (WORD)(local.tm_year + 1900);
    time->wMonth = (WORD)(local.tm_mon + 1);
    time->wDayOfWeek = (WORD)local.tm_wday;
    time->wDay = (WORD)local.tm_mday;
    time->wHour = (WORD)local.tm_hour;
    time->wMinute = (WORD)local.tm_min;
    time->wSecond = (WORD)(local.tm_sec > 59 ? 59 : local.tm_sec); // a leap second stays in its minute
    time->wMilliseconds = (WORD)(now.tv_nsec / 1000000);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    struct timespec now;
    if (!count || clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Nanoseconds in one number: 2 s and 5 ns give 2000000005. QueryPerformanceFrequency must
    // report the same unit.
    count->QuadPart = (LONGLONG)now.tv_sec * 1000000000 + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = 1000000000; // the counter counts nanoseconds
    return TRUE;
}

DWORD GetTickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Unsigned
    // subtraction of two counts still gives the right interval across one wrap.
    return (DWORD)((uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000);
}

HANDLE GetCurrentProcess() { return (HANDLE)(LONG_PTR)-1; }

// Only the pseudo-handle of GetCurrentProcess is accepted. The count is that of open file
// descriptors, so mappings and timers made here do not add to it by themselves.
BOOL GetProcessHandleCount(HANDLE process, DWORD* handleCount)
{
    if (process != GetCurrentProcess() || !handleCount) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    DWORD count = 0;
    // Skips the "." and ".." entries. With descriptors 0, 1 and 2 open, the listing adds its own,
    // so 4 are counted and 3 reported.
    while (const struct dirent* entry = readdir(descriptors))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(descriptors);
    *handleCount = count > 0 ? count - 1 : 0; // not the descriptor of the listing itself
    return TRUE;
}

// The sink runs under the lock, so once NativeSetDebugOutputSink returns, the old sink is no
// longer running or called. The lock is not recursive: a sink must not call this function or
// replace itself.
void OutputDebugStringA(LPCSTR text)
{
    std::lock_guard<std::mutex> guard(DebugOutputLock);
    if (DebugOutputSink && text)
        DebugOutputSink(text, DebugOutputContext);
}

void NativeSetDebugOutputSink(NativeDebugOutputSink sink, void* context)
{
    std::lock_guard<std::mutex> guard(DebugOutputLock);
    DebugOutputSink = sink;
    DebugOutputContext = context;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES)
{
    if (!pathName || !*pathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (mkdir(qmx_native::ToUtf8(pathName).c_str(), 0755) != 0) {
        // mkdir reports ENOENT when a parent directory is missing, which for this call is a path
        // error, not a missing file.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info;
    // stat follows symbolic links, so a link to a directory counts as a directory. Everything that
    // is not a directory is reported as a normal file.
    if (stat(qmx_native::ToUtf8(fileName).c_str(), &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
