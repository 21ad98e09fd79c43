// A start in a file whose last tag is followed by what is no tag (a recorder's preallocated zeros):
// the search's upper bound is the last tag the open found, so no probe lands in the zeros, whether
// the open found that tag in the tail or had to walk the whole file to it.
#include "stream/PlaybackHarness.h"

#include <algorithm>

#include "readers/ReadAheadWindows.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(SearchBoundTest, AStartNeverProbesWhatFollowsTheLastTag)
{
    struct Case {
        const char* Label;
        size_t Zeros;
    };
    const Case cases[] = {
        {"zeros the tail's windows step over", 600 * 1024},
        {"more zeros than the tail looks at: the whole file walked", 3 * 1024 * 1024},
    };
    // Ten minutes of a real clip's tags, a key frame every 2.2 s.
    const Bytes content = Write(Repeated(270, 2200));
    for (const Case& c : cases) {
        Bytes image = content;
        image.resize(content.size() + c.Zeros, 0);
        Playback playback(image, false, false, 0);
        ASSERT_EQ(playback.Opened.OpenResult, S_OK) << c.Label;
        std::vector<uint32_t> calls;
        std::vector<uint64_t> bytes;
        for (int slice = 1; slice <= 9; ++slice) {
            const int64_t startMs = 594000 * slice / 10 + 700;
            const uint32_t callsBefore = playback.Opened.Stream->ReadCalls();
            const uint64_t bytesBefore = playback.Opened.Stream->BytesRead();
            size_t from = playback.Player->EventCount();
            ASSERT_EQ(playback.Player->StartAt(startMs * 10000), S_OK) << c.Label;
            ASSERT_TRUE(playback.Player->WaitForEvent(
                [](const EventRecord& e) { return e.StreamId == 0 && e.Type == MEStreamStarted; }, EventTimeoutMs,
                from))
                << c.Label << " " << startMs;
            const size_t samplesBefore = playback.Player->Samples().size();
            playback.Player->RequestSample(0);
            ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0)) << c.Label << " " << startMs;
            calls.push_back(playback.Opened.Stream->ReadCalls() - callsBefore);
            bytes.push_back(playback.Opened.Stream->BytesRead() - bytesBefore);
            // The key frame at or before the target: within one group of it.
            const std::vector<SampleRecord> samples = playback.Player->Samples();
            auto video = std::find_if(samples.begin() + (ptrdiff_t)samplesBefore, samples.end(),
                                      [](const SampleRecord& s) { return s.StreamId == 0; });
            ASSERT_NE(video, samples.end()) << c.Label << " " << startMs;
            EXPECT_LE(video->Time, startMs * 10000) << c.Label;
            EXPECT_GT(video->Time, (startMs - 2200) * 10000) << c.Label;
            from = playback.Player->EventCount();
            ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
            ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
        }
        EXPECT_LE(Median(calls), 3u) << c.Label;
        EXPECT_LE(Median(bytes), 2u * ReadAheadWindows::WindowSize) << c.Label;
    }
}

} // namespace
