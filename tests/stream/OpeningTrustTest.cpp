// Unusual but legal files, built from the tags of a real ffmpeg clip: what the open believes is
// only what it has checked (the chain of tags, then their times with TimestampExtended, then the
// back-pointers, last the header's flags and the metadata). Each case gives what the open must
// find (streams, duration, the first sample's time, its reads and bytes) and what playback must
// deliver, against the same content without its damage.
#include "stream/PlaybackHarness.h"

#include <algorithm>
#include <functional>

#include "stream/FLVStream.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// The open's budget: 64 read calls, 512 KiB and one tag header, counted at the byte stream
// (through the read-ahead windows, as the platform's byte stream would be read).
constexpr uint32_t MaxOpenReads = 64;
constexpr uint64_t MaxOpenBytes = 512 * 1024 + 15;
static_assert(MaxOpenReads == FLVSource::OpenReadCallBudget && MaxOpenBytes == FLVSource::OpenByteBudget);
constexpr uint32_t LastSampleMs = (uint32_t)(FLVStream::LastSampleDuration / 10000);

struct Opened {
    HRESULT Result = E_FAIL;
    size_t Streams = 0;
    uint32_t DurationMs = 0, BaseMs = 0;
    uint32_t Reads = 0;
    uint64_t Bytes = 0;
    size_t Fixups = 0;
    bool WalkedWholeFile = false;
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
    result.WalkedWholeFile = source->WalkedWholeFile;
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
    const std::vector<Tag> sizeBackPointers = DataSizeBackPointers(fourSeconds);
    std::vector<Tag> twoWrong = fourSeconds;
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
    const std::vector<Tag> jump = Jumped(fourSeconds, fourSeconds.size() / 2, 20000000);
    // A jump of more than 30 s is closed: the second half goes on 26 ms after the first ends.
    uint32_t firstHalfEnd = 0, secondHalfStart = UINT32_MAX;
    for (size_t i = 0; i < jump.size(); ++i) {
        if (i < jump.size() / 2)
            firstHalfEnd = std::max(firstHalfEnd, jump[i].timeMs);
        else
            secondHalfStart = std::min(secondHalfStart, jump[i].timeMs);
    }
    const uint32_t jumpClosed = firstHalfEnd + LastSampleMs + (jump.back().timeMs - secondHalfStart) + LastSampleMs;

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
        {"9: TimestampExtended carries a jump of the writer's clock", Write(jump), Write(jump), false, jumpClosed},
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
        EXPECT_EQ(opened.WalkedWholeFile, c.WholeFile) << c.Label;
        if (!c.WholeFile) {
            EXPECT_LE(opened.Reads, MaxOpenReads) << c.Label;
            EXPECT_LE(opened.Bytes, MaxOpenBytes) << c.Label;
        } else {
            EXPECT_EQ(opened.Fixups, intact.Fixups) << c.Label << ": nothing kept for what is no tag";
        }
        EXPECT_EQ(FirstSampleTime(opened), c.FirstSampleMs >= 0 ? c.FirstSampleMs * 10000 : FirstSampleTime(intact))
            << c.Label;
        ExpectSameSamples(opened.Video, intact.Video, c.Label, "video");
        ExpectSameSamples(opened.Audio, intact.Audio, c.Label, "audio");
    }
}

} // namespace

namespace {

TEST(OpeningTrustTest, TheClipsOpenWithinTheBudget)
{
    for (const char* name : {"h264_aac.flv", "h264_aac_nometa.flv", "h264_mp3_20s.flv", "flv1_mp3.flv",
                             "flv1_mp3_nometa.flv", "flashsv_pcm.flv", "flashsv_pcm_nometa.flv"}) {
        OpenedSource opened(ReadTestData(name));
        ASSERT_EQ(opened.OpenResult, S_OK) << name;
        EXPECT_FALSE(opened.Source->WalkedWholeFile) << name;
        EXPECT_LE(opened.Stream->ReadCalls(), FLVSource::OpenReadCallBudget) << name;
        EXPECT_LE(opened.Stream->BytesRead(), FLVSource::OpenByteBudget) << name;
    }
}

} // namespace
