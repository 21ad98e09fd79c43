// Starts without the whole-file scan land where the scan's fix-up table would have led: each file
// (zero back-pointers, damaged ones, cut ones, one across the 24-bit wrap, the real clips) is
// started at several times (one past its end) once opened with the forced full scan and once
// without.
#include "stream/PlaybackHarness.h"

#include <vector>

#include "stream/TrustFixtures.h"
#include "support/FlvJoiner.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// 60 s without metadata, a key frame every second; `backPointer` rewrites the back-pointer
// after tag i (nullopt: the right one).
Bytes SixtySeconds(std::optional<uint32_t> (*backPointer)(uint32_t))
{
    FlvWriter writer;
    uint32_t index = 0;
    for (uint32_t v = 0, a = 0; v < 1500 || a < 2600;) {
        bool video = a >= 2600 || (v < 1500 && v * 40 <= a * 23);
        Tag tag = video ? Tag{TagType::Video, v * 40, {}, 0, ScreenVideoFrame(v % 25 == 0, 64, 48, {(uint8_t)v}), {}, {}}
                        : Tag{TagType::Audio, a * 23, {}, 0, PcmFrame({(uint8_t)a}), {}, {}};
        tag.previousTagSize = backPointer(index++);
        writer.AddTag(tag);
        (video ? v : a)++;
    }
    return writer.Image();
}

Bytes Cut(Bytes image, double fraction)
{
    image.resize((size_t)(image.size() * fraction));
    return image;
}

// Five hours at half a frame per second, extended time byte 0 (the times wrap at 4 h 39 min),
// every back-pointer 0.
Bytes FiveHoursWithoutBackPointers()
{
    FlvWriter writer;
    const uint32_t length = 5 * 3600 * 1000;
    for (uint32_t v = 0, a = 0; v * 2000 < length || a * 1000 < length;) {
        bool video = a * 1000 >= length || (v * 2000 < length && v * 2000 <= a * 1000);
        uint32_t time = video ? v * 2000 : a * 1000;
        Bytes payload = video ? ScreenVideoFrame(v % 10 == 0, 64, 48, {(uint8_t)v, (uint8_t)(v >> 8)})
                              : PcmFrame({(uint8_t)a, (uint8_t)(a >> 8)});
        writer.AddTag(Tag{video ? TagType::Video : TagType::Audio, time & 0xFFFFFF, (uint8_t)0, 0, payload, {}, 0u});
        (video ? v : a)++;
    }
    return writer.Image();
}

struct Landing {
    int64_t VideoTime = -1, AudioTime = -1;
    Bytes VideoBytes;
};

Landing StartAt(const Bytes& image, int64_t startMs, bool fullScan)
{
    Playback playback(image, true, fullScan);
    EXPECT_EQ(playback.Opened.OpenResult, S_OK);
    Landing landing;
    if (playback.Opened.OpenResult != S_OK || !playback.PlayToEnd(startMs * 10000))
        return landing;
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    std::vector<SampleRecord> audio = playback.Player->SamplesOf(1);
    if (!video.empty()) {
        landing.VideoTime = video.front().Time;
        landing.VideoBytes = video.front().Bytes;
    }
    if (!audio.empty())
        landing.AudioTime = audio.front().Time;
    return landing;
}

TEST(BackwardStepTest, StartsLandOnTheSameTagsAsWithTheWholeFileScan)
{
    const std::vector<int64_t> sixty = {700, 3500, 17300, 29990, 45500, 59000, 80000};
    const struct {
        const char* Label;
        Bytes Image;
        std::vector<int64_t> Starts;
    } files[] = {
        {"zero back-pointers", SixtySeconds([](uint32_t) -> std::optional<uint32_t> { return 0u; }), sixty},
        {"a damaged middle", SixtySeconds([](uint32_t i) -> std::optional<uint32_t> {
             return i == 2000 || i == 3000 ? std::optional<uint32_t>(7u) : std::nullopt;
         }), sixty},
        {"every third back-pointer wrong", SixtySeconds([](uint32_t i) -> std::optional<uint32_t> {
             return i % 3 == 0 ? std::optional<uint32_t>(0x1234u) : std::nullopt;
         }), sixty},
        {"zero back-pointers, cut at two thirds",
         Cut(SixtySeconds([](uint32_t) -> std::optional<uint32_t> { return 0u; }), 2.0 / 3), sixty},
        {"cut inside a tag near the end", Cut(SixtySeconds([](uint32_t) -> std::optional<uint32_t> {
             return std::nullopt;
         }), 0.9999), sixty},
        {"across the 24-bit wrap, zero back-pointers", FiveHoursWithoutBackPointers(),
         {3600500, 16200500, 16777000, 16790500, 17100500, 18100000}},
        // What the open believes only from the chain: flags that leave a stream out, back-pointers
        // that are all wrong or two wrong in a row, a last tag far above the walk back's reach,
        // a jump that TimestampExtended carries.
        {"the header announces video only", Write(Repeated(2, 2000), TypeFlags::Video), {700, 2500, 3900, 9000}},
        {"every back-pointer the DataSize", Write(DataSizeBackPointers(Repeated(2, 2000))), {700, 2500, 3900, 9000}},
        {"two wrong back-pointers in a row", [] {
             std::vector<Tag> tags = Repeated(2, 2000);
             tags[100].previousTagSize = 7u;
             tags[101].previousTagSize = 0x00ABCDEFu;
             return Write(tags);
         }(), {700, 2500, 3900, 9000}},
        {"a last tag of 300 KB", [] {
             std::vector<Tag> tags = Repeated(10, 2000);
             tags.push_back(InterFrame(tags.back().timeMs + 40, 300000));
             return Write(tags);
         }(), {700, 9500, 19900, 30000}},
        {"a jump of the writer's 32-bit clock", Write(Jumped(Repeated(2, 2000), 120, 20000000)),
         {700, 20001000, 20003500}},
        {"real clip h264_aac.flv", ReadTestData("h264_aac.flv"), {700, 2500, 4000, 9000}},
        {"real clip h264_aac_nometa.flv", ReadTestData("h264_aac_nometa.flv"), {700, 2500, 4000, 9000}},
        {"real clip h264_mp3_20s.flv", ReadTestData("h264_mp3_20s.flv"), {700, 3500, 17300, 19900, 30000}},
        {"real clip flv1_mp3.flv", ReadTestData("flv1_mp3.flv"), {700, 2500, 4000, 9000}},
        {"real clips joined, restarting after 66 s and again",
         JoinFlv({{RepeatFlv(ReadTestData("h264_aac.flv"), 33, 2156)}, {ReadTestData("h264_aac_176x144_48k.flv")},
                  {RepeatFlv(ReadTestData("h264_aac.flv"), 33, 2156)}}, ExtendedByte::Zero),
         {700, 30000, 66500, 68000, 69500, 100000, 140000}},
        {"real clip flashsv_pcm_nometa.flv", ReadTestData("flashsv_pcm_nometa.flv"), {700, 2500, 4000, 9000}},
    };
    for (const auto& file : files) {
        for (int64_t startMs : file.Starts) {
            Landing reference = StartAt(file.Image, startMs, true);
            Landing landed = StartAt(file.Image, startMs, false);
            EXPECT_GE(reference.VideoTime, 0) << file.Label << " " << startMs;
            EXPECT_EQ(landed.VideoTime, reference.VideoTime) << file.Label << " " << startMs;
            EXPECT_EQ(landed.AudioTime, reference.AudioTime) << file.Label << " " << startMs;
            EXPECT_EQ(landed.VideoBytes, reference.VideoBytes) << file.Label << " " << startMs;
        }
    }
}

} // namespace
