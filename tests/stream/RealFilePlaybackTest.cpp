// Every sample of a real ffmpeg file against the packets an independent demuxer reads from it.
#include "stream/PlaybackHarness.h"

#include <map>

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

TEST(RealFilePlaybackTest, EverySampleMatchesThePacketsFfprobeReads)
{
    for (const char* clip : {"h264_aac", "flv1_mp3", "h264_mp3_20s", "flashsv_pcm", "h264_aac_nometa",
                             "flv1_mp3_nometa", "flashsv_pcm_nometa"}) {
        std::vector<ProbedPacket> packets = ReadProbedPackets(std::string(clip) + ".packets.csv");
        ASSERT_FALSE(packets.empty()) << clip;
        Playback playback(ReadTestData(std::string(clip) + ".flv"));
        ASSERT_EQ(playback.Opened.OpenResult, S_OK) << clip;
        ASSERT_TRUE(playback.PlayToEnd()) << clip;
        for (uint32_t id : {0u, 1u}) {
            // Configuration packets reach the pipeline as empty samples; ffprobe keeps them as
            // extradata instead, so only samples with bytes are compared.
            std::vector<SampleRecord> samples;
            for (const SampleRecord& s : playback.Player->SamplesOf(id)) {
                if (!s.Bytes.empty())
                    samples.push_back(s);
            }
            std::vector<ProbedPacket> expected;
            for (const ProbedPacket& p : packets) {
                if (p.Video == (id == 0))
                    expected.push_back(p);
            }
            ASSERT_EQ(samples.size(), expected.size()) << clip << " stream " << id;
            for (size_t i = 0; i < samples.size(); ++i) {
                // Times are presentation times; AVC samples carry the decoding time besides.
                EXPECT_EQ(samples[i].Time, expected[i].PtsMs * 10000) << clip << " " << id << " " << i;
                const bool avc = id == 0 && std::string(clip).rfind("h264", 0) == 0;
                EXPECT_EQ(samples[i].DecodeTime, avc ? (int64_t)expected[i].TimeMs * 10000 : -1)
                    << clip << " " << id << " " << i;
                EXPECT_EQ(samples[i].Bytes.size(), expected[i].Size) << clip << " " << id << " " << i;
                if (id == 0) {
                    EXPECT_EQ(samples[i].CleanPoint, expected[i].Key) << clip << " " << i;
                }
            }
        }
    }
}

TEST(RealFilePlaybackTest, AvcStartsOnTheFirstFrameWhenItSharesTimeZeroWithTheConfiguration)
{
    Playback playback(ReadTestData("h264_aac.flv"));
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_FALSE(video.empty());
    EXPECT_FALSE(video[0].Bytes.empty()) << "the sequence header at 0 is not delivered";
    EXPECT_EQ(video[0].DecodeTime, 0);
    EXPECT_EQ(video[0].Time, 1330000) << "the frame's composition offset of 133 ms";
    EXPECT_TRUE(video[0].Discontinuity);
    EXPECT_TRUE(video[0].CleanPoint);
}

// The payload offsets of the last tag of each type in an image: its back-pointer chain walked.
std::map<uint8_t, int64_t> LastPayloads(const Bytes& image)
{
    std::map<uint8_t, int64_t> last;
    int64_t position = (int64_t)image[5] << 24 | image[6] << 16 | image[7] << 8 | image[8];
    while (position + 15 <= (int64_t)image.size()) {
        const uint8_t type = image[position + 4];
        const int64_t size = (int64_t)image[position + 5] << 16 | image[position + 6] << 8 | image[position + 7];
        last[type] = position + 15;
        position += 15 + size;
    }
    return last;
}

TEST(RealFilePlaybackTest, AFileCutAnywhereInsideItsLastTagsEndsCleanly)
{
    // A partial download: cut inside the frame byte, the packet type or the bytes after them
    // of the last AVC and the last AAC tag.
    const Bytes whole = ReadTestData("h264_aac.flv");
    const std::map<uint8_t, int64_t> last = LastPayloads(whole);
    ASSERT_EQ(last.count(8) + last.count(9), 2u);
    for (uint8_t type : {(uint8_t)8, (uint8_t)9}) {
        for (int64_t cut = 0; cut <= 6; ++cut) {
            const std::string label = std::string(type == 9 ? "AVC" : "AAC") + " tag cut after " +
                                      std::to_string(cut) + " payload bytes";
            const Bytes image(whole.begin(), whole.begin() + last.at(type) + cut);
            Playback playback(image);
            ASSERT_EQ(playback.Opened.OpenResult, S_OK) << label;
            EXPECT_TRUE(playback.PlayToEnd()) << label << ": no end of the presentation";
            EXPECT_EQ(playback.Player->CountOf(MEError), 0u) << label;
        }
    }
}

} // namespace
