// The native trace services: mappings named within the process, timer queues, clocks,
// handle counts, debugger output and directories.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform.h"
#include "support/TempFile.h"
#include "support/Trace.h"
#include "support/TraceCapture.h"
#include "support/TraceModule.h"

namespace {

using flvtest::TempFile;
using flvtest::TraceFilePath;

// INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a file. The size goes
// into the low half, with 0 as the high half, and a null name makes a mapping that no other call
// can open.
HANDLE CreateMapping(const char* name, DWORD size = 16)
{
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

TEST(StandInTraceServicesTest, MappingsAreSharedByName)
{
    // Counts are compared with this starting value, since the counter covers the whole process and
    // not just this test.
    const int before = NativeLiveMappingCount();
    HANDLE first = CreateMapping("qmx.test.shared");
    ASSERT_NE(first, nullptr);
    // Both creates return a valid handle, so the last error is the only sign of whether the
    // mapping was new. It therefore has to be set on success too.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    HANDLE second = CreateMapping("qmx.test.shared");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second) << "each call hands out a handle of its own";
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "qmx.test.shared");
    ASSERT_NE(opened, nullptr);
    HANDLE unnamed = CreateMapping(nullptr);
    ASSERT_NE(unnamed, nullptr);
    // Four handles, but two mappings: first, second and opened share the named one, and the
    // unnamed one stands alone.
    EXPECT_EQ(NativeLiveMappingCount(), before + 2);

    auto* a = static_cast<uint8_t*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 16));
    // A length of 0 maps everything from the offset to the end, so b covers the same 16 bytes as
    // a.
    auto* b = static_cast<uint8_t*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* c = static_cast<uint8_t*>(MapViewOfFile(unnamed, FILE_MAP_ALL_ACCESS, 0, 0, 16));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a[15], 0) << "a new mapping is zero-filled";
    a[3] = 42;
    EXPECT_EQ(b[3], 42);
    EXPECT_EQ(c[3], 0);
    EXPECT_EQ(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 17), nullptr) << "beyond the mapping";

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_EQ(NativeLiveMappingCount(), before + 2) << "a view keeps the mapping";
    HANDLE again = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "qmx.test.shared");
    EXPECT_NE(again, nullptr) << "and its name";
    if (again)
        CloseHandle(again);
    EXPECT_TRUE(UnmapViewOfFile(a));
    // With the three handles closed, a and b were all that held the named mapping, so the count
    // drops by one only after this second unmapping.
    EXPECT_TRUE(UnmapViewOfFile(b));
    EXPECT_FALSE(UnmapViewOfFile(b)) << "unmapped once";
    EXPECT_EQ(NativeLiveMappingCount(), before + 1);
    EXPECT_TRUE(UnmapViewOfFile(c));
    // Here the view goes first and the handle last, the reverse of the named mapping: whichever
    // goes last ends the mapping.
    EXPECT_TRUE(CloseHandle(unnamed));
    EXPECT_EQ(NativeLiveMappingCount(), before);

    // The name must go with the mapping, or a later create would report ERROR_ALREADY_EXISTS for
    // memory that is gone.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "qmx.test.shared"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(StandInTraceServicesTest, MappingsNeedThePagingFileAndASize)
{
    TempFile file({1, 2, 3}, ".bin");
    HANDLE handle = CreateFileW(file.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // The size and name are valid here, so the file handle is the only reason left to refuse.
    EXPECT_EQ(CreateFileMappingA(handle, nullptr, PAGE_READWRITE, 0, 16, "qmx.test.file"), nullptr);
    EXPECT_TRUE(CloseHandle(handle)) << "file handles still close";
    EXPECT_EQ(CreateMapping("qmx.test.empty", 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Shared between the test and the thread that runs the callback. The counters are atomic for that
// reason, and the promises let the test wait for an event instead of sleeping. The probe lives on
// the test's stack, so the timer has to be deleted before it goes out of scope. Calls are numbered
// from 1, so a HoldCall of -1 matches none.
struct TimerProbe {
    std::atomic<int> Calls{0};
    std::atomic<bool> InCallback{false};
    std::promise<void> Third;
    std::promise<void> Entered;
    int HoldCall = -1; // this call signals Entered, then lingers before it returns
};

void CALLBACK CountCall(void* parameter, BOOLEAN fired)
{
    auto* probe = static_cast<TimerProbe*>(parameter);
    probe->InCallback = true;
    // The number is kept in a local, so the checks below use this call's own number even if
    // another call raises the counter meanwhile.
    int call = ++probe->Calls;
    EXPECT_TRUE(fired);
    // Equality, not "at least 3": a promise may be set only once, and a periodic timer goes on
    // calling.
    if (call == 3)
        probe->Third.set_value();
    if (call == probe->HoldCall) {
        // Signalled while InCallback is still true. The sleep then gives the test 100 ms to start
        // its delete while the callback is running.
        probe->Entered.set_value();
        Sleep(100);
    }
    // Cleared last, so a delete that returns too early finds it still true.
    probe->InCallback = false;
}

TEST(StandInTraceServicesTest, TimerRunsPeriodicallyUntilDeleted)
{
    const int before = NativeLiveTimerQueueCount();
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(NativeLiveTimerQueueCount(), before + 1);
    TimerProbe probe;
    HANDLE timer = nullptr;
    // The first call is due after 5 ms and the next ones every 5 ms. Waiting for the third call
    // shows that the timer repeats.
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, CountCall, &probe, 5, 5, WT_EXECUTEDEFAULT));
    ASSERT_EQ(probe.Third.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // INVALID_HANDLE_VALUE makes the delete wait for a callback in progress. Without the wait, the
    // count read next could still change and a late call could touch a destroyed probe.
    EXPECT_TRUE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE));
    int calls = probe.Calls;
    EXPECT_FALSE(probe.InCallback);
    EXPECT_FALSE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE)) << "deleted once";
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    EXPECT_EQ(probe.Calls, calls) << "no call after the delete";
    EXPECT_EQ(NativeLiveTimerQueueCount(), before);
}

TEST(StandInTraceServicesTest, DeletingWaitsForARunningCallback)
{
    const struct {
        const char* Label;
        bool WholeQueue; // DeleteTimerQueueEx instead of DeleteTimerQueueTimer
    } cases[] = {{"the timer", false}, {"the queue", true}};
    for (const auto& c : cases) {
        HANDLE queue = CreateTimerQueue();
        ASSERT_NE(queue, nullptr);
        TimerProbe probe;
        probe.HoldCall = 1;
        HANDLE timer = nullptr;
        // Due after 1 ms with a period of 0, which means a single call.
        ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, CountCall, &probe, 1, 0, WT_EXECUTEDEFAULT));
        // The delete must not start before the callback has: a timer deleted before it fired would
        // leave nothing to wait for, and Calls at 0.
        ASSERT_EQ(probe.Entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        if (c.WholeQueue) {
            EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE)) << c.Label;
        } else {
            EXPECT_TRUE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE)) << c.Label;
            EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE)) << c.Label;
        }
        EXPECT_FALSE(probe.InCallback) << c.Label << ": the delete returned only after the callback";
        EXPECT_EQ(probe.Calls, 1) << c.Label << ": a one-shot timer runs once";
    }
}

TEST(StandInTraceServicesTest, ClocksRunForwards)
{
    LARGE_INTEGER frequency, first, second;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // A billion counts per second, so one count is a nanosecond.
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    DWORD ticks = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GE(second.QuadPart, first.QuadPart);
    EXPECT_GE(GetTickCount() - ticks, 0u);

    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2000);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
    // The day of the week runs from 0, Sunday, to 6, while months and days of the month start at
    // 1.
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    EXPECT_LE(now.wSecond, 59);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(StandInTraceServicesTest, HandleCountFollowsOpenFiles)
{
    DWORD before = 0, during = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    EXPECT_GT(before, 0u);
    // Created after the first count, so the expected difference of exactly one also requires that
    // the temporary file keeps no handle open itself.
    TempFile file({1}, ".bin");
    HANDLE handle = CreateFileW(file.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &during));
    CloseHandle(handle);
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(GetProcessHandleCount(handle, &after)) << "only this process is counted";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// The context is the string given when the sink was set, so that string has to outlive the sink's
// registration.
void Collect(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

TEST(StandInTraceServicesTest, DebugOutputGoesToTheSinkOrNowhere)
{
    OutputDebugStringA("dropped");
    std::string seen;
    NativeSetDebugOutputSink(Collect, &seen);
    OutputDebugStringA("one ");
    OutputDebugStringA("two");
    // Removed before the last line is sent, so that line must not reach the string.
    NativeSetDebugOutputSink(nullptr, nullptr);
    OutputDebugStringA("dropped");
    EXPECT_EQ(seen, "one two");
}

TEST(StandInTraceServicesTest, TraceSendsItsLinesToTheDebugger)
{
    TraceFilePath file("debugger");
    const int mappings = NativeLiveMappingCount();
    std::string seen;
    NativeSetDebugOutputSink(Collect, &seen);
    {
        TraceModule module(TraceEnabled | TraceDebugOutput | TraceThreadId, file.Path().c_str());
        module.Output("\nabc");
        module.Output("xyz");
        EXPECT_EQ(NativeLiveMappingCount(), mappings) << "no file output, so no writer";
    }
    NativeSetDebugOutputSink(nullptr, nullptr);
    char thread[16];
    // Eight hex digits, a colon, a space and the terminator take 11 of the 16 bytes.
    std::snprintf(thread, sizeof thread, "%08x: ", (unsigned)GetCurrentThreadId());
    // The leading newline of the first text comes out as a carriage return and line feed, with the
    // thread id after it. The second text has no newline, so it continues the line and gets no id
    // of its own.
    EXPECT_EQ(seen, std::string("\r\n") + thread + "abc" + "xyz");
    // The path was handed to the module, yet nothing may have been created there.
    EXPECT_EQ(GetFileAttributesW(file.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(StandInTraceServicesTest, ProductTraceMakesNoTimerOrMapping)
{
    const int queues = NativeLiveTimerQueueCount(), mappings = NativeLiveMappingCount();
    TraceMessage("\nParsedataloop : %d", 9);
    TraceMessage("Unknown tag (DATE) - Aborting parsing");
    EXPECT_EQ(NativeLiveTimerQueueCount(), queues);
    EXPECT_EQ(NativeLiveMappingCount(), mappings);
}

TEST(StandInTraceServicesTest, DirectoriesAndAttributes)
{
    TraceFilePath folder("folder");
    TempFile file({1}, ".bin");
    // Nothing exists at this path yet, so the first query has to fail.
    const std::wstring path = folder.Path();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // The parent folder is what is missing here, hence a path error and not the file error seen
    // above.
    EXPECT_FALSE(CreateDirectoryW((path + L"/missing/inner").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(file.Path().c_str()), FILE_ATTRIBUTE_NORMAL);

    // OPEN_ALWAYS would create a missing file, but the name already belongs to the directory, and
    // a directory does not open as a file.
    HANDLE directory = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(directory, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "what makes the trace redirect";
}

} // namespace
