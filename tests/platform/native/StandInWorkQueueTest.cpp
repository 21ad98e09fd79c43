// The stand-in's pool of work-queue threads: made once, reused by every item, joined by the
// last MFShutdown, which drops the items still waiting and gives back their references.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;
using flvtest::RecordingCallback;

size_t ThreadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(StandInWorkQueueTest, ItemsShareThePoolInsteadOfMakingThreads)
{
    constexpr int Items = 64;
    size_t before = ThreadsOfThisProcess();
    RecordingCallback callback;
    for (int i = 0; i < Items; ++i)
        ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &callback, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(Items));
    ASSERT_TRUE(callback.WaitForRelease());
    std::set<std::thread::id> threads;
    for (std::thread::id id : callback.Threads())
        threads.insert(id);
    EXPECT_LE(threads.size(), 8u);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(StandInWorkQueueTest, TheLastShutdownJoinsTheWorkersAndDropsWaitingItems)
{
    size_t started = ThreadsOfThisProcess();

    // Item A holds the standard queue until the gate opens; item B waits behind it.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    std::promise<void> running;
    RecordingCallback blocker, waiting, probe;
    CountedObject waitingState;
    blocker.OnInvoke = [&](IMFAsyncResult*) {
        running.set_value();
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait_for(guard, RecordingCallback::Timeout, [&] { return open; });
    };
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &blocker, nullptr), S_OK);
    ASSERT_EQ(running.get_future().wait_for(RecordingCallback::Timeout), std::future_status::ready);
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &waiting, &waitingState), S_OK);

    // The suite's own start is the only one: this shutdown is the last.
    auto stopped = std::async(std::launch::async, [] { return MFShutdown(); });
    // The shutdown has begun once new items are refused; until then a probe item waits too.
    auto deadline = std::chrono::steady_clock::now() + RecordingCallback::Timeout;
    while (MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &probe, nullptr) != MF_E_SHUTDOWN &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    ASSERT_EQ(stopped.wait_for(RecordingCallback::Timeout), std::future_status::ready);
    EXPECT_EQ(stopped.get(), S_OK);

    EXPECT_EQ(blocker.Calls(), 1u) << "the running item finished";
    EXPECT_TRUE(waiting.WaitForRelease());
    EXPECT_TRUE(probe.WaitForRelease());
    EXPECT_EQ(waiting.Calls() + probe.Calls(), 0u) << "waiting items are dropped, not run";
    EXPECT_EQ(waitingState.References(), 1);
    size_t stopped_threads = ThreadsOfThisProcess();
    EXPECT_GE(started - stopped_threads, 4u) << "the workers are gone";
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &probe, nullptr), MF_E_SHUTDOWN);

    // Started again for the rest of the suite, with a pool as large as before.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(ThreadsOfThisProcess(), started);
    RecordingCallback after;
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &after, nullptr), S_OK);
    EXPECT_TRUE(after.WaitForCalls(1));
}

TEST(StandInWorkQueueTest, AnItemMayShutThePlatformDown)
{
    // The suite's start plus this one: the item's MFShutdown is not the last and joins nothing.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    RecordingCallback callback;
    HRESULT inside = E_FAIL;
    callback.OnInvoke = [&](IMFAsyncResult*) { inside = MFShutdown(); };
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(inside, S_OK);
}

TEST(StandInWorkQueueTest, ResultsOfOtherMakersAndMissingCallbacksAreRefused)
{
    IMFAsyncResult* result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, &result), S_OK);
    EXPECT_EQ(MFInvokeCallback(result), E_INVALIDARG) << "no callback to call";
    EXPECT_EQ(MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr), E_INVALIDARG);
    result->Release();
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(MFInvokeCallback(nullptr), E_INVALIDARG);
}

} // namespace
