// A start in the start-code framing of a long file whose only configuration record stands at its
// beginning: the parameter sets come from the record the open read, and looking for a later one
// costs the seek no more than its search (median: 3 read calls, 128 KiB).
#include <algorithm>

#include "readers/ReadAheadWindows.h"
#include "stream/StartReads.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;

constexpr uint32_t MedianReadCalls = 3;
constexpr uint64_t MedianBytes = 2 * ReadAheadWindows::WindowSize;

TEST(StartCodeSeekReadsTest, AStartFindsTheRecordInForceWithinTheSearchsReads)
{
    // Ten minutes of a real clip's tags, a key frame every 2.2 s, the record at the start only.
    const Bytes image = Write(Repeated(270, 2200));
    Playback playback(image, false, false, 0);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    std::vector<uint32_t> calls;
    std::vector<uint64_t> bytes;
    for (int slice = 1; slice <= 9; ++slice) {
        const int64_t startMs = 594000 * slice / 10 + 700;
        StartReads reads;
        ASSERT_TRUE(StartAndCount(playback, startMs, reads)) << startMs;
        calls.push_back(reads.Calls);
        bytes.push_back(reads.Bytes);
        // The key frame, behind the record's parameter sets: a sequence parameter set first.
        const Bytes spsStart = {0, 0, 0, 1, 0x67};
        ASSERT_GE(reads.FirstVideo.Bytes.size(), spsStart.size()) << startMs;
        EXPECT_TRUE(std::equal(spsStart.begin(), spsStart.end(), reads.FirstVideo.Bytes.begin())) << startMs;
    }
    EXPECT_LE(Median(calls), MedianReadCalls);
    EXPECT_LE(Median(bytes), MedianBytes);
}

} // namespace
