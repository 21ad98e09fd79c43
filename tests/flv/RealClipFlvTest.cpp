// The tag reader, the metadata and the seek on clips made by ffmpeg, against the packet
// transcripts that ffprobe wrote for them (tests/data/make-clips).
#include <gtest/gtest.h>

#include <filesystem>

#include "flv/CountingReader.h"
#include "flv/FLVParser.h"
#include "flv/KeyFrameSeek.h"
#include "flv/ScriptData.h"
#include "readers/FileReader.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;

struct Packet {
    bool video;
    uint32_t timeMs;
    uint32_t size;     // without the FLV prefix bytes
    int64_t position;  // of the tag: 4 bytes before its type byte
    bool key;
};

std::vector<Packet> ReadTranscript(const std::string& name)
{
    std::vector<Packet> packets;
    for (const ProbedPacket& p : ReadProbedPackets(name))
        packets.push_back({p.Video, p.TimeMs, p.Size, p.Position - 4, p.Key});
    return packets;
}

struct RealClip {
    const char* name;
    uint32_t durationMs;
    int32_t audioCodecId;
    int32_t videoCodecId;
};

const RealClip Clips[] = {
    {"h264_aac", 2133, 10, 7},
    {"flv1_mp3", 2050, 2, 2},
    {"h264_mp3_20s", 20100, 2, 7},
};

// A parser over the clip's file, read with the local-file reader.
struct OpenClip {
    explicit OpenClip(const std::string& name) : Reader(new CFileReader)
    {
        std::filesystem::path path = TestDataPath((name + ".flv").c_str());
        Opened = Reader->Open(path.wstring().c_str());
        Parser.reset(new FLVParser(Reader, 0, &Fixups));
    }
    ~OpenClip()
    {
        Parser.reset();
        Reader->Release();
    }
    CFileReader* Reader;
    HRESULT Opened;
    PreviousTagFixups Fixups;
    std::unique_ptr<FLVParser> Parser;
};

struct WalkedTag {
    int64_t position;
    FLVTagHeader header;
};

std::vector<WalkedTag> WalkForward(FLVParser& parser, int64_t first, uint8_t type)
{
    std::vector<WalkedTag> tags;
    FLVTagHeader header;
    int64_t position = 0;
    HRESULT hr = parser.FindNextTag(first, 0, 0, type, header, position);
    while (hr == S_OK) {
        tags.push_back({position, header});
        hr = parser.FindNextTag(position + header.DataSize + FLVPayloadOffset, header.TimeStamp,
                                header.DataSize + FLVTagHeaderSize, type, header, position);
    }
    EXPECT_EQ(hr, S_FALSE) << "the walk ends at the end of the data";
    return tags;
}

// The payload bytes that the delivery removes, or -1 for a configuration or end-of-sequence
// packet, which carries no frame.
int PrefixLength(IStreamReader* reader, const WalkedTag& tag)
{
    uint8_t head[2] = {};
    if (reader->SyncRead(tag.position + FLVPayloadOffset, 2, head) != S_OK)
        return -1;
    if (tag.header.TagType == FLVTagVideo) {
        uint8_t codec = head[0] & 0x0F;
        if (codec == 7)
            return head[1] == 1 ? 5 : -1;
        return codec == 4 ? 2 : 1;
    }
    if (head[0] >> 4 == 10)
        return head[1] == 1 ? 2 : -1;
    return 1;
}

TEST(RealClipFlvTest, TagsMatchWhatAnIndependentDemuxerReads)
{
    for (const RealClip& clip : Clips) {
        OpenClip open(clip.name);
        ASSERT_EQ(open.Opened, S_OK) << clip.name;
        FLVFileHeader file;
        ASSERT_EQ(open.Parser->ReadFileHeader(file), S_OK) << clip.name;
        const std::vector<Packet> transcript = ReadTranscript(std::string(clip.name) + ".packets.csv");
        ASSERT_FALSE(transcript.empty()) << clip.name;
        for (bool video : {true, false}) {
            std::vector<Packet> expected;
            for (const Packet& packet : transcript)
                if (packet.video == video)
                    expected.push_back(packet);
            std::vector<Packet> got;
            for (const WalkedTag& tag : WalkForward(*open.Parser, file.DataOffset, video ? FLVTagVideo : FLVTagAudio)) {
                int prefix = PrefixLength(open.Reader, tag);
                if (prefix < 0)
                    continue;
                got.push_back({video, tag.header.TimeStamp, tag.header.DataSize - prefix, tag.position,
                               open.Parser->IsCleanPoint(tag.header, tag.position)});
            }
            ASSERT_EQ(got.size(), expected.size()) << clip.name << (video ? " video" : " audio");
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].position, expected[i].position) << clip.name << " packet " << i;
                EXPECT_EQ(got[i].timeMs, expected[i].timeMs) << clip.name << " packet " << i;
                EXPECT_EQ(got[i].size, expected[i].size) << clip.name << " packet " << i;
                if (video) {
                    EXPECT_EQ(got[i].key, expected[i].key) << clip.name << " packet " << i;
                }
            }
        }
    }
}

TEST(RealClipFlvTest, TheBackwardWalkRetracesTheForwardWalk)
{
    for (const RealClip& clip : Clips) {
        OpenClip open(clip.name);
        ASSERT_EQ(open.Opened, S_OK) << clip.name;
        FLVFileHeader file;
        ASSERT_EQ(open.Parser->ReadFileHeader(file), S_OK) << clip.name;
        for (uint8_t type : {FLVTagVideo, FLVTagAudio}) {
            std::vector<WalkedTag> forward = WalkForward(*open.Parser, file.DataOffset, type);
            ASSERT_FALSE(forward.empty()) << clip.name;
            FLVTagHeader header = forward.back().header;
            int64_t position = forward.back().position;
            for (size_t i = forward.size() - 1; i > 0; --i) {
                ASSERT_EQ(open.Parser->FindPreviousTag(position, type, header, position, header.TimeStamp), S_OK)
                    << clip.name << " tag " << i;
                EXPECT_EQ(position, forward[i - 1].position) << clip.name << " tag " << i;
                EXPECT_EQ(header.TimeStamp, forward[i - 1].header.TimeStamp) << clip.name << " tag " << i;
            }
            EXPECT_EQ(open.Parser->FindPreviousTag(position, type, header, position, header.TimeStamp), S_FALSE)
                << clip.name << ": nothing before the first";
        }
    }
}

TEST(RealClipFlvTest, MetadataOfTheClips)
{
    for (const RealClip& clip : Clips) {
        OpenClip open(clip.name);
        ASSERT_EQ(open.Opened, S_OK) << clip.name;
        FLVFileHeader file;
        ASSERT_EQ(open.Parser->ReadFileHeader(file), S_OK) << clip.name;
        FLVTagHeader header;
        ASSERT_EQ(open.Parser->ReadTagHeader(file.DataOffset, header), S_OK) << clip.name;
        ASSERT_EQ(header.TagType, FLVTagScript) << clip.name;
        uint32_t durationMs = 0;
        int32_t audio = -1, video = -1;
        ASSERT_EQ(ReadScriptMetadata(*open.Parser, file.DataOffset, header, durationMs, audio, video), S_OK);
        EXPECT_EQ(durationMs, clip.durationMs) << clip.name;
        EXPECT_EQ(audio, clip.audioCodecId) << clip.name;
        EXPECT_EQ(video, clip.videoCodecId) << clip.name;
    }
}

// Every tag of the file, in order, with whether two elements follow it (what the byte scan
// needs before it accepts a tag).
std::vector<int64_t> ScannableTags(FLVParser& parser, int64_t first)
{
    std::vector<int64_t> all;
    FLVTagHeader header;
    for (int64_t position = first; parser.ReadTagHeader(position, header) == S_OK;
         position += header.DataSize + FLVPayloadOffset)
        all.push_back(position);
    return all; // the last ones too: their chain ends the data

}

TEST(RealClipFlvTest, TheByteScanFindsTheNextTagFromAnyByte)
{
    for (const RealClip& clip : Clips) {
        CountingReaderPtr reader = MakeCountingReader(ReadTestData(std::string(clip.name) + ".flv"));
        FLVParser parser(reader.get(), 0, nullptr);
        const std::vector<int64_t> tags = ScannableTags(parser, 9);
        ASSERT_GT(tags.size(), 50u) << clip.name;
        for (int64_t start = 0; start < parser.AvailableLength; start += 11) {
            // The first tag whose type byte lies at or after the start, outside the last four
            // bytes of the scan's 8192-byte chunks.
            int64_t expected = -1;
            for (int64_t tag : tags) {
                int64_t typeByte = tag + 4;
                if (typeByte >= start && (typeByte - start) % FLVParser::SlowScanChunkSize < FLVParser::SlowScanChunkSize - 4) {
                    expected = tag;
                    break;
                }
            }
            FLVTagHeader header;
            int64_t found = -1;
            HRESULT hr = parser.FindNextTagHeaderSlow(start, 0, header, found);
            if (expected < 0) {
                EXPECT_EQ(hr, E_FAIL) << clip.name << " from " << start;
            } else {
                ASSERT_EQ(hr, S_OK) << clip.name << " from " << start;
                EXPECT_EQ(found, expected) << clip.name << " from " << start;
            }
        }
    }
}

TEST(RealClipFlvTest, SeeksLandOnTheKeyFrameBeforeTheTarget)
{
    struct Case {
        const char* clip;
        uint32_t fromMs; // 0: from the first tag, else from the video packet at this time
        uint32_t target;
    };
    const Case cases[] = {
        {"h264_aac", 0, 1207}, {"h264_aac", 0, 507},    {"flv1_mp3", 0, 1307},    {"flv1_mp3", 0, 1907},
        {"h264_mp3_20s", 0, 207},  {"h264_mp3_20s", 0, 3333}, {"h264_mp3_20s", 0, 12345}, {"h264_mp3_20s", 0, 15007},
        {"h264_mp3_20s", 0, 19507}, {"h264_mp3_20s", 18000, 3007}, {"h264_mp3_20s", 18000, 15007},
        {"h264_mp3_20s", 9000, 9507},
    };
    for (const Case& c : cases) {
        const std::string name = c.clip;
        const std::vector<Packet> transcript = ReadTranscript(name + ".packets.csv");
        std::vector<Packet> video;
        for (const Packet& packet : transcript)
            if (packet.video)
                video.push_back(packet);
        const Packet* landing = nullptr;
        const Packet* key = nullptr;
        const Packet* from = nullptr;
        for (const Packet& packet : video) {
            if (packet.timeMs <= c.target) {
                landing = &packet;
                if (packet.key)
                    key = &packet;
            }
            if (packet.timeMs == c.fromMs)
                from = &packet;
        }
        ASSERT_NE(landing, nullptr) << name << " " << c.target;
        ASSERT_NE(key, nullptr) << name << " " << c.target;
        ASSERT_TRUE(c.fromMs == 0 || from) << name << ": no video packet at " << c.fromMs;

        CountingReaderPtr reader = MakeCountingReader(ReadTestData(name + ".flv"));
        FLVParser durationParser(reader.get(), 0, nullptr);
        FLVTagHeader script;
        ASSERT_EQ(durationParser.ReadTagHeader(9, script), S_OK);
        uint32_t durationMs = 0;
        int32_t audio = -1, videoCodec = -1;
        ASSERT_EQ(ReadScriptMetadata(durationParser, 9, script, durationMs, audio, videoCodec), S_OK);

        reader->ResetCounts();
        FLVParser parser(reader.get(), durationMs, nullptr);
        int64_t position = c.fromMs ? from->position : 9;
        uint32_t time = c.target;
        FLVTagHeader header;
        int64_t frameIndex = 0;
        ASSERT_EQ(parser.FindPreviousFrame(FLVTagVideo, position, c.fromMs, time, header, frameIndex), S_OK)
            << name << " " << c.target;
        EXPECT_EQ(position, landing->position) << name << " " << c.target;
        EXPECT_EQ(time, landing->timeMs) << name << " " << c.target;
        const bool distant = (c.target > c.fromMs ? c.target - c.fromMs : c.fromMs - c.target) > 5000;
        EXPECT_EQ(!reader->BulkReads().empty(), distant) << name << " " << c.target << ": a byte scan only when far";
        ASSERT_EQ(SeekToKeyFrame(parser, position, header, frameIndex), S_OK) << name << " " << c.target;
        EXPECT_EQ(position, key->position) << name << " " << c.target;
        EXPECT_EQ(header.TimeStamp, key->timeMs) << name << " " << c.target;
    }
}

} // namespace
