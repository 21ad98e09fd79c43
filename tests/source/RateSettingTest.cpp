#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "source/RateSetting.h"

namespace {

TEST(RateSettingTest, KeepsEveryRateWithItsThinning)
{
    RateSetting setting;
    float rate = 0;
    bool thin = true;
    setting.Load(rate, thin);
    EXPECT_EQ(rate, 1.0f) << "a source plays at the normal rate until told otherwise";
    EXPECT_FALSE(thin);
    for (float value : {0.0f, -1.0f, 0.5f, 128.0f, -128.0f, 1.0f / 3.0f})
        for (bool thinned : {false, true}) {
            setting.Store(value, thinned);
            setting.Load(rate, thin);
            EXPECT_EQ(rate, value) << value << " " << thinned;
            EXPECT_EQ(thin, thinned) << value << " " << thinned;
        }
}

// A reader without the source's lock, while SetRate switches between two settings, sees one of
// them, never the rate of one with the thinning of the other.
TEST(RateSettingTest, AReaderNeverPairsTheRateOfOneStoreWithTheThinningOfAnother)
{
    RateSetting setting;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i)
            setting.Store(i % 2 ? 4.0f : 1.0f, i % 2 != 0);
        done = true;
    });
    uint64_t torn = 0, reads = 0;
    while (!done.load()) {
        float rate = 0;
        bool thin = false;
        setting.Load(rate, thin);
        torn += thin != (rate == 4.0f);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0u) << "of " << reads << " reads";
}

} // namespace
