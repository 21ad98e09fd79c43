// A start in a file whose last tag is followed by what is no tag (a recorder's preallocated zeros):
// the search's upper bound is the last tag the open found, so no probe lands in the zeros, whether
// the open found that tag in the tail or had to walk the whole file to it.
#include "readers/ReadAheadWindows.h"
#include "stream/StartReads.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;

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
            StartReads reads;
            ASSERT_TRUE(StartAndCount(playback, startMs, reads)) << c.Label << " " << startMs;
            calls.push_back(reads.Calls);
            bytes.push_back(reads.Bytes);
            // The key frame at or before the target: within one group of it.
            EXPECT_LE(reads.FirstVideo.Time, startMs * 10000) << c.Label;
            EXPECT_GT(reads.FirstVideo.Time, (startMs - 2200) * 10000) << c.Label;
        }
        EXPECT_LE(Median(calls), 3u) << c.Label;
        EXPECT_LE(Median(bytes), 2u * ReadAheadWindows::WindowSize) << c.Label;
    }
}

} // namespace
