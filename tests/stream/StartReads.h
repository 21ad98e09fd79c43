// What a start at a position costs in reads of the test byte stream, up to its first video
// sample; the starts of one test are held to their median.
#pragma once

#include <algorithm>
#include <vector>

#include "stream/PlaybackHarness.h"

namespace flvtest {

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct StartReads {
    uint32_t Calls = 0;
    uint64_t Bytes = 0;
    flvsource::SampleRecord FirstVideo; // the start's first video sample
};

// Starts at `startMs`, asks the video stream for one sample, counts the reads until it comes,
// then stops the source. False (with a failure reported) when a step does not come.
inline bool StartAndCount(Playback& playback, int64_t startMs, StartReads& reads)
{
    const uint32_t callsBefore = playback.Opened.Stream->ReadCalls();
    const uint64_t bytesBefore = playback.Opened.Stream->BytesRead();
    size_t from = playback.Player->EventCount();
    const size_t samplesBefore = playback.Player->Samples().size();
    EXPECT_EQ(playback.Player->StartAt(startMs * 10000), S_OK) << startMs;
    // The stream reports its start before it can be asked.
    if (!playback.Player->WaitForEvent(
            [](const flvsource::EventRecord& e) { return e.StreamId == 0 && e.Type == MEStreamStarted; },
            EventTimeoutMs, from)) {
        ADD_FAILURE() << "no start of the video stream at " << startMs;
        return false;
    }
    playback.Player->RequestSample(0);
    if (!playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0)) {
        ADD_FAILURE() << "no video sample after the start at " << startMs;
        return false;
    }
    reads.Calls = playback.Opened.Stream->ReadCalls() - callsBefore;
    reads.Bytes = playback.Opened.Stream->BytesRead() - bytesBefore;
    const std::vector<flvsource::SampleRecord> samples = playback.Player->Samples();
    auto video = std::find_if(samples.begin() + (ptrdiff_t)samplesBefore, samples.end(),
                              [](const flvsource::SampleRecord& s) { return s.StreamId == 0; });
    if (video == samples.end()) {
        ADD_FAILURE() << "no video sample recorded after the start at " << startMs;
        return false;
    }
    reads.FirstVideo = *video;
    from = playback.Player->EventCount();
    EXPECT_EQ(playback.Opened.Source->Stop(), S_OK);
    return playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from);
}

} // namespace flvtest
