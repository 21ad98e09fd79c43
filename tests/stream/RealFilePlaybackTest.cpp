// Every sample of a real ffmpeg file against the packets an independent demuxer reads from it.
#include "stream/PlaybackHarness.h"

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

} // namespace
