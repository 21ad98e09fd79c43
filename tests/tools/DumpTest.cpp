#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Dump.h"
#include "source/SourceFixtures.h"
#include "support/TempFile.h"
#include "support/TestData.h"

namespace {

using flvtest::Bytes;

Bytes ReadPath(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Output paths in the temporary folder, removed at the end; the messages of a dump.
struct DumpRun {
    DumpRun()
    {
        static int counter = 0;
        auto base = std::filesystem::temp_directory_path() /
                    ("qmx_dump_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++));
        Video = base.string() + ".video";
        Audio = base.string() + ".audio";
    }
    ~DumpRun()
    {
        std::error_code ignored;
        std::filesystem::remove(Video, ignored);
        std::filesystem::remove(Audio, ignored);
    }
    int Run(IMFMediaSource* source, bool video, bool audio)
    {
        std::FILE* messages = std::tmpfile();
        flvsource::DumpRequest request{video ? Video : "", audio ? Audio : ""};
        int status = flvsource::RunDump(source, request, messages, [](HRESULT hr) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", (unsigned)hr);
            return std::string(text);
        });
        std::rewind(messages);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, messages)) > 0)
            Messages.append(buffer, n);
        std::fclose(messages);
        return status;
    }
    std::string Video, Audio, Messages;
};

TEST(DumpTest, RealClipBecomesAnnexBAndAdts)
{
    // h264_aac.flv: H.264 High with B-frames and AAC, made by ffmpeg (tests/data/make-clips).
    flvtest::OpenedSource opened(flvtest::ReadTestData("h264_aac.flv"));
    ASSERT_EQ(opened.OpenResult, S_OK);
    // The parameter sets as the video description's record holds them, with 4-byte start codes:
    // the same length as the 4-byte NAL lengths they replace.
    IMFPresentationDescriptor* presentation = opened.Descriptor();
    ASSERT_TRUE(presentation);
    BOOL selected = FALSE;
    IMFStreamDescriptor* descriptor = nullptr;
    ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, &descriptor), S_OK);
    DWORD id = 99;
    flvsource::StreamFormat format;
    ASSERT_EQ(flvsource::ReadStreamFormat(descriptor, id, format), S_OK);
    descriptor->Release();
    presentation->Release();
    EXPECT_EQ(id, 0u);
    Bytes record, unused;
    flvsource::ParameterSets sets;
    std::string error;
    ASSERT_TRUE(flvsource::RecordFromBox(format.UserData, record, error)) << error;
    ASSERT_TRUE(flvsource::AvcParameterSets(record, sets, error)) << error;

    DumpRun run;
    ASSERT_EQ(run.Run(opened.Source, true, true), 0) << run.Messages;
    EXPECT_EQ(run.Messages, "");

    size_t videoBytes = 0, audioBytes = 0, audioFrames = 0;
    bool first = true;
    for (const flvtest::ProbedPacket& packet : flvtest::ReadProbedPackets("h264_aac.packets.csv")) {
        if (packet.Video) {
            videoBytes += packet.Size + (first || packet.Key ? sets.AnnexB.size() : 0);
            first = false;
        } else {
            audioBytes += packet.Size + 7;
            ++audioFrames;
        }
    }
    Bytes video = ReadPath(run.Video);
    EXPECT_EQ(video.size(), videoBytes);
    ASSERT_GE(video.size(), sets.AnnexB.size());
    EXPECT_EQ(Bytes(video.begin(), video.begin() + (std::ptrdiff_t)sets.AnnexB.size()), sets.AnnexB);

    Bytes audio = ReadPath(run.Audio);
    EXPECT_EQ(audio.size(), audioBytes);
    size_t frames = 0;
    for (size_t at = 0; at + 7 <= audio.size(); ++frames) {
        ASSERT_EQ(audio[at], 0xFF) << "frame " << frames;
        ASSERT_EQ(audio[at + 1], 0xF1) << "frame " << frames;
        size_t length = (size_t)(audio[at + 3] & 3) << 11 | (size_t)audio[at + 4] << 3 | audio[at + 5] >> 5;
        ASSERT_GE(length, 7u);
        at += length;
    }
    EXPECT_EQ(frames, audioFrames);
}

TEST(DumpTest, StreamsWithoutAnElementaryFormAreRefusedAndTheOthersWritten)
{
    // Screen video cannot be dumped; little-endian PCM becomes a WAV file.
    flvtest::ClipPlan plan;
    plan.VideoTimes = flvtest::EveryMs(0, 40, 5);
    plan.AudioTimes = flvtest::EveryMs(0, 30, 5);
    flvtest::Clip clip = flvtest::MakeClip(plan);
    flvtest::OpenedSource opened(clip.Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    DumpRun run;
    EXPECT_EQ(run.Run(opened.Source, true, true), 1);
    EXPECT_NE(run.Messages.find("the video stream is not written: video of subtype FSV1 cannot be dumped"),
              std::string::npos)
        << run.Messages;
    EXPECT_FALSE(std::filesystem::exists(run.Video));

    Bytes expected = flvsource::WavHeader(2, 44100, 16, 5 * 3);
    for (uint8_t a = 0; a < 5; ++a)
        expected.insert(expected.end(), {a, 0, 0x55});
    expected.push_back(0);  // the pad byte of an odd data chunk
    EXPECT_EQ(ReadPath(run.Audio), expected);
}

TEST(DumpTest, RequestsThatCannotBeMet)
{
    flvtest::ClipPlan withVideo;
    withVideo.VideoTimes = flvtest::EveryMs(0, 40, 3);
    flvtest::ClipPlan audioOnly;
    audioOnly.AudioTimes = flvtest::EveryMs(0, 30, 4);
    audioOnly.TypeFlags = 0x04;
    struct Case {
        const char* label;
        flvtest::ClipPlan plan;
        bool video, audio;
        const char* message;
    } cases[] = {
        {"audio asked of a file without audio", withVideo, false, true, "dump: the file has no audio stream"},
        {"video asked of a file without video", audioOnly, true, false, "dump: the file has no video stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        flvtest::Clip clip = flvtest::MakeClip(c.plan);
        flvtest::OpenedSource opened(clip.Image());
        ASSERT_EQ(opened.OpenResult, S_OK);
        DumpRun run;
        EXPECT_EQ(run.Run(opened.Source, c.video, c.audio), 1);
        EXPECT_NE(run.Messages.find(c.message), std::string::npos) << run.Messages;
        EXPECT_FALSE(std::filesystem::exists(run.Video));
        EXPECT_FALSE(std::filesystem::exists(run.Audio));
    }
}

TEST(DumpTest, TheAudioOfAFileWithoutVideoIsWritten)
{
    flvtest::ClipPlan plan;
    plan.AudioTimes = flvtest::EveryMs(0, 30, 4);
    plan.TypeFlags = 0x04;
    flvtest::Clip clip = flvtest::MakeClip(plan);
    flvtest::OpenedSource opened(clip.Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    DumpRun run;
    EXPECT_EQ(run.Run(opened.Source, false, true), 0) << run.Messages;
    Bytes expected = flvsource::WavHeader(2, 44100, 16, 4 * 3);
    for (uint8_t a = 0; a < 4; ++a)
        expected.insert(expected.end(), {a, 0, 0x55});
    EXPECT_EQ(ReadPath(run.Audio), expected);
}

} // namespace
