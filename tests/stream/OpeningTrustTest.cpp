// Unusual but legal files, built from the tags of a real ffmpeg clip: what the open believes is
// only what it has checked (the chain of tags, then their times with TimestampExtended, then the
// back-pointers, last the header's flags and the metadata). Each case gives what the open must
// find (streams, duration, the first sample's time, its reads and bytes) and what playback must
// deliver, against the same content without its damage.
#include "stream/PlaybackHarness.h"

#include <algorithm>
#include <functional>

#include "stream/FLVStream.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// The open's budget: 64 read calls, 512 KiB and one tag header, counted at the byte stream
// (through the read-ahead windows, as the platform's byte stream would be read).
constexpr uint32_t MaxOpenReads = 64;
constexpr uint64_t MaxOpenBytes = 512 * 1024 + 15;
constexpr uint32_t LastSampleMs = (uint32_t)(FLVStream::LastSampleDuration / 10000);

// The tags of the real clip, in file order, its final end-of-sequence left out.
std::vector<Tag> ClipTags()
{
    const Bytes file = ReadTestData("h264_aac_nometa.flv");
    std::vector<Tag> tags;
    for (size_t at = 13; at + 11 <= file.size();) {
        const uint32_t size = (uint32_t)file[at + 1] << 16 | (uint32_t)file[at + 2] << 8 | file[at + 3];
        const uint32_t time = (uint32_t)file[at + 4] << 16 | (uint32_t)file[at + 5] << 8 | file[at + 6];
        if (at + 11 + size > file.size())
            break;
        Tag tag;
        tag.type = file[at];
        tag.timeMs = time;
        tag.payload.assign(file.begin() + at + 11, file.begin() + at + 11 + size);
        tags.push_back(tag);
        at += 11 + size + 4;
    }
    if (!tags.empty() && tags.back().type == TagType::Video && tags.back().payload.size() > 1 &&
        tags.back().payload[1] == 2)
        tags.pop_back();
    return tags;
}

bool IsConfiguration(const Tag& tag) { return tag.payload.size() > 1 && tag.payload[1] == 0; }

// The clip's media `times` times over, each lap of its tags `step` ms after the one before.
std::vector<Tag> Repeated(int times, uint32_t step)
{
    const std::vector<Tag> clip = ClipTags();
    std::vector<Tag> tags;
    for (int lap = 0; lap < times; ++lap) {
        for (Tag tag : clip) {
            if (lap > 0 && IsConfiguration(tag))
                continue;
            tag.timeMs += lap * step;
            tags.push_back(tag);
        }
    }
    return tags;
}

std::vector<Tag> Only(std::vector<Tag> tags, uint8_t type)
{
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.type != type; }), tags.end());
    return tags;
}

Bytes Write(const std::vector<Tag>& tags, uint8_t flags = TypeFlags::Video | TypeFlags::Audio,
            double metadataSeconds = -1)
{
    FileHeader header;
    header.typeFlags = flags;
    FlvWriter writer(header);
    if (metadataSeconds >= 0)
        writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(metadataSeconds)}}));
    for (const Tag& tag : tags)
        writer.AddTag(tag);
    return writer.Image();
}

Bytes Appended(Bytes image, size_t count, uint8_t value)
{
    image.insert(image.end(), count, value);
    return image;
}

// An inter frame of `size` bytes of H.264 after the current last tag.
Tag InterFrame(uint32_t timeMs, size_t size)
{
    Bytes nal(size - 9, 0x5A);
    nal[0] = 0x41; // nal_unit_type 1: a slice of a non-IDR picture
    Tag tag;
    tag.type = TagType::Video;
    tag.timeMs = timeMs;
    tag.payload = AvcNaluPayload(FrameType::Inter, {nal});
    return tag;
}

struct Opened {
    HRESULT Result = E_FAIL;
    size_t Streams = 0;
    uint32_t DurationMs = 0, BaseMs = 0;
    uint32_t Reads = 0;
    uint64_t Bytes = 0;
    size_t Fixups = 0;
    std::vector<SampleRecord> Video, Audio; // the samples with bytes, as ffprobe counts packets
};

std::vector<SampleRecord> WithBytes(std::vector<SampleRecord> samples)
{
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](const SampleRecord& s) { return s.Bytes.empty(); }),
                  samples.end());
    return samples;
}

Opened OpenAndPlay(const Bytes& image, bool fullScan = false)
{
    Opened result;
    Playback playback(image, true, fullScan);
    result.Result = playback.Opened.OpenResult;
    if (result.Result != S_OK)
        return result;
    FLVSource* source = playback.Opened.Source;
    IMFPresentationDescriptor* descriptor = playback.Opened.Descriptor();
    DWORD streams = 0;
    if (descriptor) {
        descriptor->GetStreamDescriptorCount(&streams);
        descriptor->Release();
    }
    result.Streams = streams;
    result.DurationMs = source->DurationMs;
    result.BaseMs = source->BaseTimeMs;
    result.Reads = playback.Opened.Stream->ReadCalls();
    result.Bytes = playback.Opened.Stream->BytesRead();
    result.Fixups = source->Fixups.Count();
    EXPECT_TRUE(playback.PlayToEnd());
    result.Video = WithBytes(playback.Player->SamplesOf(0));
    result.Audio = WithBytes(playback.Player->SamplesOf(1));
    return result;
}

int64_t FirstSampleTime(const Opened& opened)
{
    int64_t first = INT64_MAX;
    for (const std::vector<SampleRecord>* samples : {&opened.Video, &opened.Audio}) {
        if (!samples->empty())
            first = std::min(first, samples->front().Time);
    }
    return first;
}

void ExpectSameSamples(const std::vector<SampleRecord>& got, const std::vector<SampleRecord>& want, const char* label,
                       const char* stream)
{
    ASSERT_EQ(got.size(), want.size()) << label << ": " << stream << " packets";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Time, want[i].Time) << label << ": " << stream << " " << i;
        EXPECT_EQ(got[i].Bytes, want[i].Bytes) << label << ": " << stream << " " << i;
    }
}

TEST(OpeningTrustTest, TheOpenBelievesOnlyWhatItHasChecked)
{
    const std::vector<Tag> fourSeconds = Repeated(2, 2000);
    const uint32_t fourSecondsEnd = fourSeconds.back().timeMs;
    // 2: a file without metadata whose first four frames are tiny and 5 s apart, then 300-byte
    // frames every 40 ms up to 55 s: nothing backs a lap.
    std::vector<Tag> slowStart;
    for (const Tag& tag : Only(ClipTags(), TagType::Video)) {
        if (slowStart.size() == 2)
            break;
        slowStart.push_back(tag); // the sequence header and the key frame, at 0
    }
    for (uint32_t t = 5000; t <= 15000; t += 5000)
        slowStart.push_back(InterFrame(t, 20));
    for (uint32_t t = 15040; t <= 55000; t += 40)
        slowStart.push_back(InterFrame(t, 300));
    // 4: audio only from 16,775 s, its sequence header written twice.
    std::vector<Tag> lateAudio = Only(fourSeconds, TagType::Audio);
    for (Tag& tag : lateAudio)
        tag.timeMs += 16775000;
    std::vector<Tag> lateAudioTwice = lateAudio;
    lateAudioTwice.insert(lateAudioTwice.begin() + 1, lateAudio.front());
    // 5: every back-pointer the tag's DataSize; two wrong in a row.
    std::vector<Tag> sizeBackPointers = fourSeconds, twoWrong = fourSeconds;
    for (Tag& tag : sizeBackPointers)
        tag.previousTagSize = (uint32_t)tag.payload.size();
    twoWrong[100].previousTagSize = 7u;
    twoWrong[101].previousTagSize = 0x00ABCDEFu;
    // 6, 7: two minutes with metadata, whose last tag is a 70 KB or a 300 KB frame.
    std::vector<Tag> twoMinutes = Repeated(60, 2000);
    std::vector<Tag> bigLast70 = twoMinutes, bigLast300 = twoMinutes;
    bigLast70.push_back(InterFrame(twoMinutes.back().timeMs + 40, 70000));
    bigLast300.push_back(InterFrame(twoMinutes.back().timeMs + 40, 300000));
    const double twoMinutesSeconds = (twoMinutes.back().timeMs + 40 + LastSampleMs) / 1000.0;
    // 8: 11 s of video, then a wrong back-pointer and 1 MiB of 0x09 bytes.
    const std::vector<Tag> elevenSeconds = Only(Repeated(6, 2000), TagType::Video);
    std::vector<Tag> elevenWrong = elevenSeconds;
    elevenWrong.back().previousTagSize = 0x09090909u;
    // 9: a writer's 32-bit clock that jumps 5 h 33 min in the middle: TimestampExtended is 1 after it.
    std::vector<Tag> jump = fourSeconds;
    for (size_t i = jump.size() / 2; i < jump.size(); ++i)
        jump[i].timeMs += 20000000;

    const struct {
        const char* Label;
        Bytes Image;
        Bytes Intact;                // the same content without its damage: what playback must give
        bool WholeFile;              // no valid tag in the last MiB: the walk may read the file
        uint32_t DurationMs;         // 0: the intact file's
        int64_t FirstSampleMs = -1;  // -1: the intact file's
    } cases[] = {
        {"1: 4 MiB of zeros after the last tag", Appended(Write(fourSeconds), 4 << 20, 0), Write(fourSeconds), true, 0},
        {"2: tiny first frames 5 s apart, no lap", Write(slowStart, TypeFlags::Video), Write(slowStart, TypeFlags::Video),
         false, 55000 + LastSampleMs},
        {"3: the header announces video only", Write(fourSeconds, TypeFlags::Video), Write(fourSeconds), false, 0},
        {"3: the header announces audio only", Write(fourSeconds, TypeFlags::Audio), Write(fourSeconds), false, 0},
        {"4: audio from 16,775 s, its sequence header twice", Write(lateAudioTwice, TypeFlags::Audio),
         Write(lateAudio, TypeFlags::Audio), false, 0, 0},
        {"5: every back-pointer the DataSize", Write(sizeBackPointers), Write(fourSeconds), false, 0},
        {"5: two wrong back-pointers in a row", Write(twoWrong), Write(fourSeconds), false, 0},
        {"6: a last tag of 70 KB", Write(bigLast70, 5, twoMinutesSeconds), Write(bigLast70, 5, twoMinutesSeconds), false,
         (uint32_t)(twoMinutesSeconds * 1000 + 0.99)},
        {"7: a last tag of 300 KB", Write(bigLast300, 5, twoMinutesSeconds), Write(bigLast300, 5, twoMinutesSeconds),
         false, (uint32_t)(twoMinutesSeconds * 1000 + 0.99)},
        {"8: a wrong back-pointer and 1 MiB of 0x09 after 11 s", Appended(Write(elevenWrong, 1), 1 << 20, 0x09),
         Write(elevenSeconds, 1), true, elevenSeconds.back().timeMs + LastSampleMs},
        {"9: TimestampExtended carries a jump of the writer's clock", Write(jump), Write(jump), false,
         jump.back().timeMs + LastSampleMs},
    };
    ASSERT_GT(fourSecondsEnd, 3900u);
    for (const auto& c : cases) {
        const Opened intact = OpenAndPlay(c.Intact, true);
        ASSERT_EQ(intact.Result, S_OK) << c.Label;
        const Opened opened = OpenAndPlay(c.Image);
        ASSERT_EQ(opened.Result, S_OK) << c.Label;
        EXPECT_EQ(opened.Streams, intact.Streams) << c.Label;
        EXPECT_EQ(opened.DurationMs, c.DurationMs ? c.DurationMs : intact.DurationMs) << c.Label;
        EXPECT_EQ(opened.BaseMs, intact.BaseMs) << c.Label;
        if (!c.WholeFile) {
            EXPECT_LE(opened.Reads, MaxOpenReads) << c.Label;
            EXPECT_LE(opened.Bytes, MaxOpenBytes) << c.Label;
        }
        if (c.WholeFile)
            EXPECT_EQ(opened.Fixups, intact.Fixups) << c.Label << ": nothing kept for what is no tag";
        EXPECT_EQ(FirstSampleTime(opened), c.FirstSampleMs >= 0 ? c.FirstSampleMs * 10000 : FirstSampleTime(intact))
            << c.Label;
        ExpectSameSamples(opened.Video, intact.Video, c.Label, "video");
        ExpectSameSamples(opened.Audio, intact.Audio, c.Label, "audio");
    }
}

} // namespace
