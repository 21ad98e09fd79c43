// A start in the start-code framing of a long file whose only configuration record stands at its
// beginning: the parameter sets come from the record the open read, and looking for a later one
// costs the seek no more than its search (median: 3 read calls, 128 KiB).
#include "stream/PlaybackHarness.h"

#include <algorithm>

#include "readers/ReadAheadWindows.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

constexpr uint32_t MedianReadCalls = 3;
constexpr uint64_t MedianBytes = 2 * ReadAheadWindows::WindowSize;

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        const uint32_t callsBefore = playback.Opened.Stream->ReadCalls();
        const uint64_t bytesBefore = playback.Opened.Stream->BytesRead();
        size_t from = playback.Player->EventCount();
        size_t samplesBefore = playback.Player->Samples().size();
        ASSERT_EQ(playback.Player->StartAt(startMs * 10000), S_OK);
        // The stream reports its start before it can be asked.
        ASSERT_TRUE(playback.Player->WaitForEvent(
            [](const EventRecord& e) { return e.StreamId == 0 && e.Type == MEStreamStarted; }, EventTimeoutMs, from))
            << startMs;
        playback.Player->RequestSample(0);
        ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0)) << startMs;
        calls.push_back(playback.Opened.Stream->ReadCalls() - callsBefore);
        bytes.push_back(playback.Opened.Stream->BytesRead() - bytesBefore);
        const std::vector<SampleRecord> samples = playback.Player->Samples();
        auto video = std::find_if(samples.begin() + (ptrdiff_t)samplesBefore, samples.end(),
                                  [](const SampleRecord& s) { return s.StreamId == 0; });
        ASSERT_NE(video, samples.end()) << startMs;
        // The key frame, behind the record's parameter sets: a sequence parameter set first.
        const Bytes spsStart = {0, 0, 0, 1, 0x67};
        ASSERT_GE(video->Bytes.size(), spsStart.size()) << startMs;
        EXPECT_TRUE(std::equal(spsStart.begin(), spsStart.end(), video->Bytes.begin())) << startMs;
        from = playback.Player->EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    }
    EXPECT_LE(Median(calls), MedianReadCalls);
    EXPECT_LE(Median(bytes), MedianBytes);
}

} // namespace
