// What the readers' read-ahead does for a playing source, counted at the byte stream: a file is
// read in windows, not tag field by tag field, its length is asked again only at its end, and a
// file that grows while it is open is played in full.
#include <gtest/gtest.h>

#include <string>

#include "readers/ReadAheadWindows.h"
#include "support/FlvWriter.h"
#include "support/RecordingPipeline.h"
#include "support/TestByteStream.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 30000;

// 250 video and 250 audio tags of about 600 bytes each over 20 s, metadata in front: 300 KB.
FlvWriter FiveHundredTags()
{
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(20.0)}}));
    for (uint32_t i = 0; i < 250; ++i) {
        writer.AddVideoTag(i * 80, VideoPayload(i % 25 == 0 ? FrameType::Key : FrameType::Inter, VideoCodec::ScreenVideo,
                                                Join({{0x10, 0x40, 0x10, 0x30, (uint8_t)i}, Bytes(600, (uint8_t)i)})));
        writer.AddAudioTag(i * 80, AudioPayload(AudioHeaderByte(SoundFormat::PcmLittleEndian, SoundRate::Hz44100,
                                                                SoundSize::Bits16, SoundType::Stereo),
                                                Bytes(580, (uint8_t)(i + 1))));
    }
    return writer;
}

struct Played {
    uint32_t Samples = 0;
    bool Ended = false;
};

// Opens the stream through the handler, calls `afterOpen`, plays from the start to the end.
Played Play(TestByteStream* stream, const std::function<void()>& afterOpen)
{
    Played played;
    IMFMediaSource* source = nullptr;
    EXPECT_EQ(OpenThroughHandler(stream, nullptr, &source), S_OK);
    if (!source)
        return played;
    afterOpen();
    {
        RecordingPipeline::Options options;
        options.KeepBytes = false;
        RecordingPipeline pipeline(source, options);
        EXPECT_EQ(pipeline.Start(-1), S_OK);
        EXPECT_TRUE(pipeline.WaitForTheRunsEnd(TimeoutMs));
        for (const PipelineEvent& event : pipeline.Events()) {
            played.Samples += event.Type == MEMediaSample;
            played.Ended = played.Ended || event.Type == MEEndOfPresentation;
        }
        EXPECT_EQ(source->Shutdown(), S_OK);
        pipeline.MarkShutdown();
        EXPECT_TRUE(pipeline.WaitUntilReleased(TimeoutMs));
    }
    source->Release();
    return played;
}

TEST(ReadAheadPlaybackTest, FiveHundredTagsTakeAFewReadsAndOneLengthAtTheEnd)
{
    const Bytes image = FiveHundredTags().Image();
    TestByteStream* stream = new TestByteStream(image);
    Played played = Play(stream, [] {});
    EXPECT_TRUE(played.Ended);
    EXPECT_EQ(played.Samples, 500u);
    // Both streams walk every tag, but from the same windows: one fill per window of the file,
    // one more for the opening's, and a few for the end.
    const uint32_t windows = (uint32_t)(image.size() / ReadAheadWindows::WindowSize) + 1;
    EXPECT_LE(stream->ReadCalls(), windows + 8) << "a file of " << image.size() << " bytes";
    EXPECT_LE(stream->BytesRead(), image.size() + 2 * ReadAheadWindows::WindowSize);
    EXPECT_LE(stream->GetLengthCalls(), 16u)
        << "the length is asked at the opening and at each stream's end, never once per sample";
    stream->Release();
}

TEST(ReadAheadPlaybackTest, AFileThatGrowsAfterTheOpeningIsPlayedInFull)
{
    const Bytes image = FiveHundredTags().Image();
    // Opened with the first 100 KB, as a recording in progress; the rest comes before playback
    // reaches the end of what was there.
    const size_t first = 100 * 1024;
    TestByteStream* stream = new TestByteStream(Bytes(image.begin(), image.begin() + first));
    Played played = Play(stream, [&] { stream->Append(Bytes(image.begin() + first, image.end())); });
    EXPECT_TRUE(played.Ended);
    EXPECT_EQ(played.Samples, 500u);
    EXPECT_EQ(stream->FurthestRead(), image.size());
    stream->Release();
}

} // namespace
