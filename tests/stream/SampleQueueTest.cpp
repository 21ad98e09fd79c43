#include <gtest/gtest.h>

#include "stream/SampleQueue.h"

namespace {

IMFSample* NewSample()
{
    IMFSample* sample = nullptr;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    return sample;
}

// The count of references an object holds, without changing it.
ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(SampleQueueTest, HandsOutInOrderWithTheirTimesAndTheReferenceItWasGiven)
{
    SampleQueue queue;
    IMFSample* samples[3] = {NewSample(), NewSample(), NewSample()};
    const int64_t times[3] = {-5, 0, 70000000000LL};
    for (int i = 0; i < 3; ++i) {
        samples[i]->AddRef(); // the test's own, to watch the queue's
        ASSERT_EQ(queue.Adopt(samples[i], times[i]), S_OK);
        EXPECT_EQ(References(samples[i]), 2u) << "adopted, not referenced again";
    }
    EXPECT_EQ(queue.Adopt(nullptr, 1), E_POINTER);
    EXPECT_EQ(queue.GetCount(), 3u);
    for (int i = 0; i < 3; ++i) {
        IMFSample* taken = nullptr;
        int64_t time = 0;
        ASSERT_EQ(queue.TakeFront(&taken, &time), S_OK);
        EXPECT_EQ(taken, samples[i]);
        EXPECT_EQ(time, times[i]);
        EXPECT_EQ(References(taken), 2u) << "the queue's reference, handed over";
        taken->Release();
    }
    EXPECT_TRUE(queue.IsEmpty());
    IMFSample* none = nullptr;
    int64_t time = 0;
    EXPECT_TRUE(FAILED(queue.TakeFront(&none, &time)));
    EXPECT_EQ(none, nullptr);
    for (IMFSample* sample : samples)
        EXPECT_EQ(sample->Release(), 0u);
}

TEST(SampleQueueTest, RemovingAllOrDroppingTheQueueReleasesWhatItHolds)
{
    IMFSample* samples[4] = {NewSample(), NewSample(), NewSample(), NewSample()};
    {
        SampleQueue queue;
        for (IMFSample* sample : samples) {
            sample->AddRef();
            ASSERT_EQ(queue.Adopt(sample, 1), S_OK);
        }
        queue.RemoveAll();
        EXPECT_TRUE(queue.IsEmpty());
        for (IMFSample* sample : samples)
            EXPECT_EQ(References(sample), 1u);
        for (IMFSample* sample : samples) {
            sample->AddRef();
            ASSERT_EQ(queue.Adopt(sample, 2), S_OK);
        }
    }
    for (IMFSample* sample : samples)
        EXPECT_EQ(sample->Release(), 0u) << "the dropped queue let its references go";
}

} // namespace
