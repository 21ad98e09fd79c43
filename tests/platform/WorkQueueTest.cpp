// Asynchronous results and the platform work queues: where and how work items run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;
using flvtest::RecordingCallback;

// Lets a fixed number of work items meet: each waits (up to the timeout) until all have come.
class Meeting {
public:
    explicit Meeting(int expected) : Expected(expected) {}

    // Returns true once the expected number has arrived, or false if the timeout passes first.
    // With three expected, the first two callers sleep in the wait, and the third raises the count
    // to 3, wakes them and passes straight through because its own condition already holds.
    bool Arrive()
    {
        std::unique_lock<std::mutex> guard(Lock);
        if (++Arrived == Expected)
            Everyone.notify_all();
        // The wait gives up the lock while sleeping, which lets the others in to raise the count.
        // The condition is tested again after each wake-up, so a spurious one does no harm.
        return Everyone.wait_for(guard, RecordingCallback::Timeout, [&] { return Arrived >= Expected; });
    }

private:
    // Guards Arrived, which is changed and tested only while this is held.
    std::mutex Lock;
    std::condition_variable Everyone;
    const int Expected;
    int Arrived = 0;
};

TEST(AsyncResultTest, CarriesItsObjectStateAndStatus)
{
    RecordingCallback callback;
    CountedObject object, state;
    IMFAsyncResult* result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(&object, &callback, &state, &result), S_OK);
    // One reference is the object's own and one belongs to the result. The state is counted the
    // same way.
    EXPECT_EQ(object.References(), 2);
    EXPECT_EQ(state.References(), 2);
    EXPECT_EQ(result->GetStatus(), S_OK);
    EXPECT_EQ(result->SetStatus(MF_E_SHUTDOWN), S_OK);
    EXPECT_EQ(result->GetStatus(), MF_E_SHUTDOWN);
    IUnknown* found = nullptr;
    ASSERT_EQ(result->GetObject(&found), S_OK);
    EXPECT_EQ(found, &object);
    found->Release();
    ASSERT_EQ(result->GetState(&found), S_OK);
    EXPECT_EQ(found, &state);
    found->Release();
    // Unlike GetState, this adds no reference, so there is nothing to release and the count stays
    // at 2.
    EXPECT_EQ(result->GetStateNoAddRef(), &state);
    EXPECT_EQ(state.References(), 2);
    // This is the last reference to the result, so its holds on the object, the state and the
    // callback all end here.
    result->Release();
    EXPECT_EQ(object.References(), 1);
    EXPECT_EQ(state.References(), 1);
    EXPECT_EQ(callback.References(), 1);

    // Object and state are both optional when a result is created. Their absence shows only when
    // they are asked for, as E_POINTER from the counting getters and as a plain null from the
    // other.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &result), S_OK);
    EXPECT_EQ(result->GetObject(&found), E_POINTER) << "no object";
    EXPECT_EQ(result->GetState(&found), E_POINTER) << "no state";
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    result->Release();
}

TEST(WorkQueueTest, ItemsRunOnAnotherThreadWithTheirState)
{
    RecordingCallback callback;
    CountedObject state;
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback, &state), S_OK);
    // The recorded threads, states and statuses are read only after this wait, since at(0) throws
    // while nothing has been recorded.
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_NE(callback.Threads().at(0), std::this_thread::get_id());
    EXPECT_EQ(callback.States().at(0), &state);
    EXPECT_EQ(callback.Statuses().at(0), S_OK);
    // The result lets go of its state just after the callback.
    for (int i = 0; i < 10000 && state.References() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state.References(), 1) << "the item gives its state back";
}

// Proves overlap by making the items depend on each other: no item can leave the meeting in time
// unless all three are inside their callbacks together. On a queue that ran them one by one, the
// first two would time out with counts of 1 and 2, and only the third would succeed, leaving met
// at 1 instead of 3.
TEST(WorkQueueTest, TheMultithreadedQueueRunsSeveralItemsAtOnce)
{
    constexpr int Items = 3;
    Meeting meeting(Items);
    std::atomic<int> met{0};
    RecordingCallback callback;
    callback.OnInvoke = [&](IMFAsyncResult*) {
        if (meeting.Arrive())
            ++met;
    };
    for (int i = 0; i < Items; ++i)
        ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &callback, nullptr), S_OK);
    // The callback captures the meeting and the counter by reference, so the test must not go on
    // to return while items are still running.
    ASSERT_TRUE(callback.WaitForCalls(Items));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(met.load(), Items) << "every item was running while the others were";
    std::set<std::thread::id> threads;
    for (std::thread::id id : callback.Threads())
        threads.insert(id);
    // Items that were all inside the callback at the same moment cannot have shared a thread, so
    // there must be as many ids as items.
    EXPECT_EQ(threads.size(), (size_t)Items);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Each callback counts itself in and out and records its state pointer. The highest count seen
// shows whether items overlapped, and the recorded pointers show their order.
TEST(WorkQueueTest, TheStandardQueueRunsItsItemsOneAtATimeInOrder)
{
    constexpr int Items = 20;
    std::atomic<int> running{0}, mostAtOnce{0};
    std::mutex orderLock;
    std::vector<IUnknown*> order;
    // Sized once and never grown, so the element addresses handed to the queue stay valid and can
    // be compared at the end.
    std::vector<CountedObject> states(Items);
    RecordingCallback callback;
    callback.OnInvoke = [&](IMFAsyncResult* result) {
        int now = ++running;
        // Raises the maximum to now without a lock. If another thread changes it first, the failed
        // exchange reloads seen and the test is made again. With now 2 and seen 1 it stores 2;
        // with now 1 and seen 2 it stops at once.
        for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
        }
        {
            std::lock_guard<std::mutex> guard(orderLock);
            // No reference is taken, because the pointer is only compared by address later and the
            // states outlive the queue's work.
            order.push_back(result->GetStateNoAddRef());
        }
        // Long enough for an overlapping item to show up on a queue that allowed one.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        // Comes after the delay, so an item counts as running for its whole stay in the callback.
        --running;
    };
    for (auto& state : states)
        ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback, &state), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(Items));
    ASSERT_TRUE(callback.WaitForRelease());
    // The results let go of their state objects only after the callback: wait for that too.
    for (auto& state : states) {
        for (int i = 0; i < 10000 && state.References() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(state.References(), 1);
    }
    EXPECT_EQ(mostAtOnce.load(), 1);
    // Must hold before the loop below, which indexes order by item number.
    ASSERT_EQ(order.size(), (size_t)Items);
    for (int i = 0; i < Items; ++i)
        EXPECT_EQ(order[i], &states[i]) << "item " << i;
}

TEST(WorkQueueTest, InvokeCallbackUsesTheQueueTheCallbackNames)
{
    // A callback on the multithreaded queue can run while the standard queue is busy.
    RecordingCallback busy, parallel(MFASYNC_CALLBACK_QUEUE_MULTITHREADED);
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    // Occupies the standard queue until the gate opens. The wait has a time limit, so this
    // callback returns even if the other one never runs.
    busy.OnInvoke = [&](IMFAsyncResult*) {
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait_for(guard, RecordingCallback::Timeout, [&] { return open; });
    };
    // Opens the gate from the multithreaded queue. Setting the flag under the lock means the
    // waiting callback cannot miss the change between testing it and going to sleep.
    parallel.OnInvoke = [&](IMFAsyncResult*) {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
        gateChanged.notify_all();
    };
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &busy, nullptr), S_OK);
    IMFAsyncResult* result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &parallel, nullptr, &result), S_OK);
    // A new result reports S_OK, so a different status is needed to show that the callback
    // received this one.
    ASSERT_EQ(result->SetStatus(E_ABORT), S_OK);
    ASSERT_EQ(MFInvokeCallback(result), S_OK);
    // The test gives up its reference straight after the call, so the pending item has to keep the
    // result alive by itself.
    result->Release();
    ASSERT_TRUE(parallel.WaitForCalls(1));
    ASSERT_TRUE(busy.WaitForCalls(1));
    EXPECT_EQ(parallel.Statuses().at(0), E_ABORT) << "the result's status reaches the callback";
    EXPECT_TRUE(open);
}

TEST(WorkQueueTest, InvokeCallbackRunsACallbackWithoutParametersOnTheStandardQueue)
{
    RecordingCallback callback;
    CountedObject object;
    IMFAsyncResult* result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(&object, &callback, nullptr, &result), S_OK);
    IUnknown* seen = nullptr;
    callback.OnInvoke = [&](IMFAsyncResult* invoked) {
        // The added reference goes back at once. The pointer kept in seen is used only for an
        // address comparison, and the object it names is a local of the test.
        if (SUCCEEDED(invoked->GetObject(&seen)))
            seen->Release();
    };
    // The callback was built without naming a queue, in contrast to the previous test, which
    // passes one to the constructor.
    ASSERT_EQ(MFInvokeCallback(result), S_OK);
    result->Release();
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(seen, &object);
    EXPECT_NE(callback.Threads().at(0), std::this_thread::get_id());
    for (int i = 0; i < 10000 && object.References() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(object.References(), 1);
}

TEST(WorkQueueTest, UnknownQueuesAreRefused)
{
    // The second callback names a queue id that does not exist, to reach the same refusal through
    // MFInvokeCallback.
    RecordingCallback callback, badParameters(0x4567);
    EXPECT_EQ(MFPutWorkItem(0x1234, &callback, nullptr), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_UNDEFINED, &callback, nullptr), MF_E_INVALID_WORKQUEUE);
    IMFAsyncResult* result = nullptr;
    // Creating the result succeeds even with this callback; the queue id is looked at only when
    // the result is invoked.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &badParameters, nullptr, &result), S_OK);
    EXPECT_EQ(MFInvokeCallback(result), MF_E_INVALID_WORKQUEUE);
    result->Release();
    // Counts of 1 show that a refused item leaves no reference behind.
    EXPECT_EQ(callback.References(), 1);
    EXPECT_EQ(badParameters.References(), 1);
    EXPECT_EQ(callback.Calls() + badParameters.Calls(), 0u);
}

TEST(WorkQueueTest, StartupIsCountedAndNeedsAKnownVersion)
{
    // This pair is nested inside a start that is already in effect, so the shutdown lowers the
    // count without stopping the platform.
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    // Still started once by the suite: work goes on.
    RecordingCallback callback;
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(1));
    // A refused start is not counted, so it gets no matching MFShutdown.
    EXPECT_EQ(MFStartup(0x00FF0070), MF_E_BAD_STARTUP_VERSION) << "a version newer than the platform";
}

} // namespace
