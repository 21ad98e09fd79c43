/*
 * Drives OpQueue through a test queue that keeps an operation current until the test calls
 * Complete. EnqueueOperation posts a work item; on a work queue thread CheckOperation accepts or
 * refuses the front, and RunOperation records its number in Ran. Refusals and Ran change under
 * Mutex and signal Changed, which lets the test wait for them. A refused operation stays queued
 * until a later work item finds the queue free.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "source/OpQueue.h"
#include "source/SourceOp.h"

namespace {

// An operation queue whose operations stay current until the test completes them.
class TestQueue final : public OpQueue<SourceOp> {
public:
    explicit TestQueue(DWORD workQueue = MFASYNC_CALLBACK_QUEUE_STANDARD) : OpQueue<SourceOp>(Dispatch, workQueue) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&References); }

    HRESULT CheckOperation(SourceOp*) override
    {
        std::lock_guard<std::mutex> guard(Mutex);
        if (Current) {
            ++Refusals;
            Changed.notify_all();
            return MF_E_NOTACCEPTING;
        }
        return S_OK;
    }
    HRESULT RunOperation(SourceOp* op) override
    {
        std::lock_guard<std::mutex> guard(Mutex);
        Current = true;
        Ran.push_back(op->StreamId);
        Changed.notify_all();
        return S_OK;
    }
    void Complete()
    {
        {
            // Current has to be cleared before ScheduleQueue: its work item could otherwise be
            // refused, with no later one to retry the front.
            std::lock_guard<std::mutex> guard(Mutex);
            Current = false;
        }
        ScheduleQueue();
    }
    bool WaitUntil(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> guard(Mutex);
        // The condition runs with Mutex held, so it may read Ran and Refusals but must not take
        // the lock again. False means 60 seconds passed.
        return Changed.wait_for(guard, std::chrono::seconds(60), done);
    }
    HRESULT WorkItemResult() { return OnQueueWork(nullptr); }
    // Work items hold references through the callback until they have returned.
    bool WaitForIdle()
    {
        // The queue lives on the test's stack and Release never frees it, so the test must wait
        // for the count to fall back to its own 1 before leaving.
        for (int i = 0; i < 10000 && ReferenceCount() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ReferenceCount() == 1;
    }
    // An interlocked read: it orders the test after the work item's last Release.
    LONG ReferenceCount() { return InterlockedCompareExchange(&References, 0, 0); }
    uint32_t Waiting() { return Ops.GetCount(); }

    CritSec Dispatch;
    LONG References = 1;
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Current = false;
    int Refusals = 0;
    std::vector<uint32_t> Ran;
};

// The caller owns the one reference the operation starts with; a queued operation is kept by the
// queue's own reference, so the tests can release theirs after enqueueing.
SourceOp* Numbered(uint32_t n)
{
    SourceOp* op = new SourceOp(OpRequestSample);
    op->StreamId = n;
    return op;
}

TEST(OpQueueTest, OperationsBehindACurrentOneRunInOrderOnceItCompletes)
{
    TestQueue queue;
    SourceOp* first = Numbered(1);
    ASSERT_EQ(queue.EnqueueOperation(first), S_OK);
    first->Release();
    ASSERT_TRUE(queue.WaitUntil([&] { return queue.Ran.size() == 1; }));

    for (uint32_t n = 2; n <= 4; ++n) {
        SourceOp* op = Numbered(n);
        ASSERT_EQ(queue.EnqueueOperation(op), S_OK);
        op->Release();
    }
    // Each enqueue posts a work item, and each finds the front refused.
    ASSERT_TRUE(queue.WaitUntil([&] { return queue.Refusals >= 3; }));
    // Waiting for three refusals first gives these checks their force: the work items have been
    // tried and did not run anything.
    EXPECT_EQ(queue.Ran.size(), 1u);
    EXPECT_EQ(queue.Waiting(), 3u);

    for (uint32_t expected = 2; expected <= 4; ++expected) {
        queue.Complete();
        ASSERT_TRUE(queue.WaitUntil([&] { return queue.Ran.size() == expected; })) << expected;
    }
    queue.Complete();
    ASSERT_TRUE(queue.WaitForIdle());
    EXPECT_EQ(queue.Ran, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(OpQueueTest, AWorkItemOnAnEmptyQueueChangesNothing)
{
    TestQueue queue;
    EXPECT_EQ(queue.WorkItemResult(), E_FAIL);
    EXPECT_TRUE(queue.Ran.empty());
}

TEST(OpQueueTest, AnOperationWhoseWorkItemCannotBePostedLeavesTheQueue)
{
    // No work queue has that identifier: every post fails.
    TestQueue queue(0x7FFFFFF0);
    SourceOp* op = Numbered(1);
    EXPECT_TRUE(FAILED(queue.EnqueueOperation(op)));
    EXPECT_EQ(queue.Waiting(), 0u) << "a request that reported failure would still run later";
    EXPECT_EQ(op->RefCount, 1) << "the queue keeps no reference";
    op->Release();
    EXPECT_TRUE(queue.Ran.empty());
}

} // namespace
