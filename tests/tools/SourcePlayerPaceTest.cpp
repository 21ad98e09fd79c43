// The player's pacing, which the benchmark plays with: held to a lead, neither stream's samples
// run further ahead of the other's than the lead and one sample, and every sample still comes.
#include <gtest/gtest.h>

#include <map>

#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;

TEST(SourcePlayerPaceTest, AStreamWaitsWhileItIsMoreThanTheLeadAhead)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 100);
    plan.AudioTimes = EveryMs(0, 23, 174);
    plan.MetadataDuration = 4.0;
    Playback playback(MakeClip(plan).Image());
    ASSERT_TRUE(playback.Player);
    const int64_t lead = 100 * 10000;
    const int64_t longestStep = 40 * 10000;
    playback.Player->SetMaxLead(lead);
    ASSERT_TRUE(playback.PlayToEnd());

    // Free running, video would be 1.7 s ahead at its end: ops alternate between the streams,
    // and a video sample covers 40 ms against audio's 23.
    const std::vector<flvsource::SampleRecord> samples = playback.Player->Samples();
    std::map<int32_t, int64_t> last;
    std::map<int32_t, bool> ended;
    for (const flvsource::EventRecord& e : playback.Player->Events()) {
        if (e.Type == MEEndOfStream)
            ended[e.StreamId] = true;
        if (e.Type != MEMediaSample || e.SampleIndex < 0)
            continue;
        const int64_t time = samples[(size_t)e.SampleIndex].Time;
        for (const auto& other : last) {
            if (other.first != e.StreamId && !ended[other.first]) {
                EXPECT_LE(time - other.second, lead + longestStep) << "stream " << e.StreamId << " at " << time;
            }
        }
        last[e.StreamId] = time;
    }
    EXPECT_EQ(playback.Player->SampleCount(0), 100u);
    EXPECT_EQ(playback.Player->SampleCount(1), 174u);
}

} // namespace
