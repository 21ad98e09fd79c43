// Starts without the whole-file scan land where the scan's fix-up table would have led: each file
// is started at several times (one past its end) once opened with the forced full scan and once
// without.
#include "stream/PlaybackHarness.h"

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
    const struct {
        const char* Label;
        Bytes Image;
    } files[] = {
        {"zero back-pointers", SixtySeconds([](uint32_t) -> std::optional<uint32_t> { return 0u; })},
        {"a damaged middle", SixtySeconds([](uint32_t i) -> std::optional<uint32_t> {
             return i == 2000 || i == 3000 ? std::optional<uint32_t>(7u) : std::nullopt;
         })},
        {"every third back-pointer wrong", SixtySeconds([](uint32_t i) -> std::optional<uint32_t> {
             return i % 3 == 0 ? std::optional<uint32_t>(0x1234u) : std::nullopt;
         })},
        {"real clip h264_aac.flv", ReadTestData("h264_aac.flv")},
        {"real clip h264_mp3_20s.flv", ReadTestData("h264_mp3_20s.flv")},
    };
    for (const auto& file : files) {
        for (int64_t startMs : {700, 3500, 17300, 29990, 45500, 59000, 80000}) {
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
