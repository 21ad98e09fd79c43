// The memory an opened, playing source holds stays bounded whatever the file claims: files
// whose tags announce 16 MB payloads they do not hold, or whose metadata counts run into the
// billions, keep at most a few tags per stream on the heap, as files that tell the truth do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "memory/HeapCounter.h"
#include "support/ByteOrder.h"
#include "support/FlvWriter.h"
#include "support/RecordingPipeline.h"
#include "support/TestByteStream.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 30000;
constexpr uint32_t LargestDataSize = 0xFFFFFF;
// The source's own objects, queues, events and samples in flight, the platform's work items
// and this test's transcript.
constexpr int64_t FixedOverhead = 4 << 20;
constexpr int64_t TagsHeldPerStream = 3;
constexpr int64_t Streams = 2;

// Interleaved video and audio tags up to untilMs.
FlvWriter Interleaved(uint32_t untilMs)
{
    FlvWriter writer;
    uint32_t video = 0, audio = 0;
    while (video * 40 < untilMs || audio * 23 < untilMs) {
        if (video * 40 <= audio * 23) {
            writer.AddVideoTag(video * 40, VideoPayload(video % 10 == 0 ? FrameType::Key : FrameType::Inter,
                                                        VideoCodec::ScreenVideo,
                                                        {0x10, 0x40, 0x10, 0x30, (uint8_t)video, 0xAA, 0xBB}));
            ++video;
        } else {
            writer.AddAudioTag(audio * 23, AudioPayload(AudioHeaderByte(SoundFormat::PcmLittleEndian, SoundRate::Hz44100,
                                                                        SoundSize::Bits16, SoundType::Stereo),
                                                        {(uint8_t)audio, 0x01, 0x02, 0x03}));
            ++audio;
        }
    }
    return writer;
}

// A tag whose DataSize says 16 MB and whose payload is a few bytes: the file ends there.
Tag Lying(uint8_t type, uint32_t timeMs, Bytes payload)
{
    Tag tag;
    tag.type = type;
    tag.timeMs = timeMs;
    tag.payload = std::move(payload);
    tag.dataSize = LargestDataSize;
    return tag;
}

Bytes LastVideoTagLies()
{
    FlvWriter writer = Interleaved(1000);
    writer.AddTag(Lying(TagType::Video, 1000, VideoPayload(FrameType::Key, VideoCodec::ScreenVideo, {0x10, 0x40, 0x10, 0x30})));
    return writer.Image();
}

Bytes LastAudioTagLies()
{
    FlvWriter writer = Interleaved(1000);
    writer.AddTag(Lying(TagType::Audio, 1000, AudioPayload(0x3F, {0x01, 0x02})));
    return writer.Image();
}

Bytes MetadataWithHugeCounts()
{
    using namespace amf0;
    FlvWriter writer;
    writer.AddScriptTag(Join({String("onMetaData"), StrictArray({Number(1), Number(2)}, 0x7FFFFFFF),
                              EcmaArray({{"duration", Number(1)}, {"filepositions", StrictArray({}, 0xFFFFFFFF)}},
                                        Terminator::None, 0xFFFFFFFF)}));
    FlvWriter rest = Interleaved(1000);
    Bytes image = writer.Image();
    const Bytes& tags = rest.Image();
    image.insert(image.end(), tags.begin() + 13, tags.end());
    // A last script tag that announces 16 MB of metadata.
    FlvWriter tail(NoFileHeader{});
    tail.AddTag(Lying(TagType::Script, 1000, Join({String("onMetaData"), EcmaArray({{"duration", Number(9)}})})));
    image.insert(image.end(), tail.Image().begin(), tail.Image().end());
    return image;
}

Bytes AvcSequenceHeaderLies()
{
    FlvWriter writer;
    AvcVideoPacket config;
    config.packetType = AvcPacketType::SequenceHeader;
    config.data = AvcDecoderConfig::From({{0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8}}, {{0x68, 0xCE, 0x3C, 0x80}}).Encode();
    writer.AddTag(Lying(TagType::Video, 0, config.Encode()));
    return writer.Image();
}

Bytes AacSequenceHeaderLies()
{
    FlvWriter writer = Interleaved(200);
    writer.AddTag(Lying(TagType::Audio, 200, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10})));
    return writer.Image();
}

// The largest DataSize of a tag whose payload the file holds.
int64_t LargestTagPresent(const Bytes& image)
{
    int64_t largest = 0;
    uint64_t position = ReadBigEndian32(&image[5]);
    while (position + 15 <= image.size()) {
        const uint32_t size = ReadBigEndian24(&image[position + 5]);
        if (position + 15 + size > image.size())
            break;
        largest = std::max<int64_t>(largest, size);
        position += 15 + size;
    }
    return largest;
}

// Opens the file, plays it to the end when it opens, shuts down and releases; the peak of the
// heap above what was in use before.
int64_t PeakWhilePlaying(const Bytes& image, const std::string& label)
{
    TestByteStream* stream = new TestByteStream(image);
    const int64_t before = HeapInUse();
    ResetHeapPeak();
    IMFMediaSource* source = nullptr;
    if (OpenThroughHandler(stream, nullptr, &source) == S_OK) {
        RecordingPipeline::Options options;
        options.KeepBytes = false;
        RecordingPipeline pipeline(source, options);
        if (SUCCEEDED(pipeline.Start(-1))) {
            EXPECT_TRUE(pipeline.WaitForTheRunsEnd(TimeoutMs)) << label;
        }
        EXPECT_EQ(source->Shutdown(), S_OK) << label;
        pipeline.MarkShutdown();
        EXPECT_TRUE(pipeline.WaitUntilReleased(TimeoutMs)) << label;
    }
    if (source)
        source->Release();
    EXPECT_TRUE(Eventually([&] { return stream->References() == 1; }, TimeoutMs)) << label;
    const int64_t peak = HeapPeak() - before;
    stream->Release();
    return peak;
}

TEST(ResourceLimitTest, AFileThatLiesAboutItsSizesHoldsOnlyAFewTagsPerStream)
{
    const struct {
        const char* label;
        Bytes image;
    } cases[] = {
        {"the truth: a second of video and audio", Interleaved(1000).Image()},
        {"the last video tag announces 16 MB", LastVideoTagLies()},
        {"the last audio tag announces 16 MB", LastAudioTagLies()},
        {"metadata counts in the billions, a script tag that announces 16 MB", MetadataWithHugeCounts()},
        {"an AVC sequence header that announces 16 MB", AvcSequenceHeaderLies()},
        {"an AAC sequence header that announces 16 MB", AacSequenceHeaderLies()},
    };
    for (const auto& c : cases) {
        const int64_t bound = Streams * TagsHeldPerStream * LargestTagPresent(c.image) + FixedOverhead;
        const int64_t peak = PeakWhilePlaying(c.image, c.label);
        EXPECT_LT(peak, bound) << c.label << ": " << peak << " bytes at the peak";
        EXPECT_GT(peak, 0) << c.label << ": the counter saw nothing";
    }
}

// Where the blocks below are stored, so that the compiler cannot leave out their allocation.
void* volatile Escaped[4];

TEST(ResourceLimitTest, TheCounterSeesEveryWayOfAllocating)
{
    const int64_t before = HeapInUse();
    ResetHeapPeak();
    {
        std::unique_ptr<uint8_t[]> array(new uint8_t[1 << 20]);
        Escaped[0] = array.get();
        void* block = std::malloc(1 << 20);
        Escaped[1] = block;
        void* grown = std::realloc(block, 2 << 20);
        Escaped[2] = grown;
        void* aligned = std::aligned_alloc(16, 1 << 20);
        Escaped[3] = aligned;
        IMFMediaBuffer* buffer = nullptr;
        ASSERT_EQ(MFCreateMemoryBuffer(1 << 20, &buffer), S_OK);
        // operator new, malloc grown by realloc, aligned_alloc, the platform's buffer.
        EXPECT_GE(HeapInUse() - before, 5 << 20);
        buffer->Release();
        std::free(aligned);
        std::free(grown);
    }
    EXPECT_GE(HeapPeak() - before, 5 << 20);
    EXPECT_LT(HeapInUse() - before, 1 << 20) << "the frees are counted too";
}

} // namespace

namespace {

// The heap an opened source holds, above what was in use before it was opened.
int64_t HeldAfterOpen(const Bytes& image)
{
    TestByteStream* stream = new TestByteStream(image);
    const int64_t before = HeapInUse();
    IMFMediaSource* source = nullptr;
    int64_t held = -1;
    if (OpenThroughHandler(stream, nullptr, &source) == S_OK)
        held = HeapInUse() - before;
    if (source) {
        EXPECT_EQ(source->Shutdown(), S_OK);
        source->Release();
    }
    EXPECT_TRUE(Eventually([&] { return stream->References() == 1; }, TimeoutMs));
    stream->Release();
    return held;
}

TEST(ResourceLimitTest, ZerosAfterTheLastTagCostTheOpenNoMemory)
{
    // A recorder that preallocated its file and stopped early: 16 MiB of zeros after 4 s of
    // tags. The open walks them, as no valid tag lies in its last MiB, and keeps nothing for them.
    const Bytes intact = Interleaved(4000).Image();
    Bytes zeros = intact;
    zeros.resize(zeros.size() + (16 << 20), 0);
    const int64_t without = HeldAfterOpen(intact);
    const int64_t with = HeldAfterOpen(zeros);
    ASSERT_GT(without, 0);
    ASSERT_GT(with, 0);
    EXPECT_LE(with, without + (1 << 20)) << "bytes held after the open, " << without << " without the zeros";
}

} // namespace
