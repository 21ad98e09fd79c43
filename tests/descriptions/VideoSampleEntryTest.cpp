#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/FourCCSubtype.h"
#include "descriptions/ParameterSetWriter.h"
#include "descriptions/VideoSampleEntry.h"

namespace {

using namespace flvtest;

// Baseline, level 3.0, 320 x 240, and its picture parameter set (no start codes).
const Bytes Sps320x240 = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8};
const Bytes Pps = {0x68, 0xCE, 0x3C, 0x80};

struct Described {
    int32_t result;
    uint16_t width;
    uint16_t height;
};

// One video tag in an FLV image, described by a fresh description.
struct OneTag {
    explicit OneTag(const Bytes& payload)
    {
        FlvWriter writer;
        Tag = writer.AddVideoTag(0, payload);
        Over.reset(new ReaderOver(writer.Image()));
    }
    int32_t Read() { return Entry.ReadFromTag(Over->Reader, Tag.payloadOffset, HeaderOf(Tag), 0); }
    Described Describe()
    {
        int32_t result = Read();
        return {result, Entry.Width, Entry.Height};
    }

    WrittenTag Tag;
    std::unique_ptr<ReaderOver> Over;
    VideoSampleEntry Entry;
};

Bytes Sorenson(uint32_t startCode, uint32_t pictureSize, std::vector<std::pair<int, uint32_t>> fields = {})
{
    BitWriter w;
    w.Bits(17, startCode).Bits(5, 0).Bits(8, 0x2A).Bits(3, pictureSize);
    for (const auto& field : fields)
        w.Bits(field.first, field.second);
    w.Bits(16, 0xFFFF); // the rest of the picture header and data
    return VideoPayload(FrameType::Key, VideoCodec::SorensonH263, w.ToBytes());
}

Bytes AvcSequenceHeader(const Bytes& record, uint8_t codecId = VideoCodec::Avc)
{
    AvcVideoPacket packet;
    packet.codecId = codecId;
    packet.packetType = AvcPacketType::SequenceHeader;
    packet.data = record;
    return packet.Encode();
}

Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + (std::ptrdiff_t)n); }

// The units of an Annex B stream, without their start codes.
std::vector<Bytes> UnitsOf(const Bytes& stream)
{
    std::vector<Bytes> units;
    const uint8_t* end = stream.data() + stream.size();
    const uint8_t* unit = FindStartCode(stream.data(), (int32_t)stream.size());
    while (unit) {
        const uint8_t* next = FindStartCode(unit, (int32_t)(end - unit));
        const uint8_t* unitEnd = next ? next - 3 : end;
        while (next && unitEnd > unit && unitEnd[-1] == 0)
            --unitEnd;
        units.emplace_back(unit, unitEnd);
        unit = next;
    }
    return units;
}

Bytes CodecPrivateOf(const VideoSampleEntry& entry)
{
    return Bytes(entry.CodecPrivate.Data, entry.CodecPrivate.Data + entry.CodecPrivate.Size);
}

TEST(VideoSampleEntryTest, StartsAsOneByOneWithNothingDescribed)
{
    VideoSampleEntry entry;
    EXPECT_EQ(entry.TagType, 9);
    EXPECT_EQ(entry.Width, 1);
    EXPECT_EQ(entry.Height, 1);
    EXPECT_EQ(entry.BitCount, 24);
    EXPECT_EQ(entry.CodecId, -1);
    EXPECT_EQ(entry.H264Parser, nullptr);
    EXPECT_EQ(entry.H265Parser, nullptr);
    EXPECT_EQ(entry.CodecPrivate.Size, 0u);
    MediaTypeRecord record;
    EXPECT_EQ(entry.GetMediaType(0, record), VFW_E_UNSUPPORTED_VIDEO);
}

TEST(VideoSampleEntryTest, BaseDescriptionHasNothingToDescribe)
{
    struct Bare : SampleEntry {
        Bare() : SampleEntry(9) {}
    } bare;
    MediaTypeRecord record;
    FLVTagHeader header;
    EXPECT_EQ(bare.GetMediaType(0, record), E_UNEXPECTED);
    EXPECT_EQ(bare.ReadFromTag(nullptr, 0, header, 0), E_UNEXPECTED);
}

struct SizeCase {
    const char* label;
    Bytes payload;
    int32_t result;
    uint16_t width;
    uint16_t height;
};

TEST(VideoSampleEntryTest, ReadsThePictureSizeOfTheSimpleCodecs)
{
    const SizeCase cases[] = {
        // PictureSize 0 and 1: the fields begin 41 bits into the payload, not byte-aligned.
        {"Sorenson, 8-bit fields", Sorenson(1, 0, {{8, 64}, {8, 48}}), 0, 64, 48},
        {"Sorenson, 16-bit fields", Sorenson(1, 1, {{16, 1000}, {16, 563}}), 0, 1000, 563},
        {"Sorenson, PictureSize 2", Sorenson(1, 2), 0, 352, 288},
        {"Sorenson, PictureSize 3", Sorenson(1, 3), 0, 176, 144},
        {"Sorenson, PictureSize 4", Sorenson(1, 4), 0, 128, 96},
        {"Sorenson, PictureSize 5", Sorenson(1, 5), 0, 320, 240},
        {"Sorenson, PictureSize 6", Sorenson(1, 6), 0, 160, 120},
        {"Sorenson, PictureSize 7", Sorenson(1, 7), VFW_E_INVALID_FILE_FORMAT, 1, 1},
        {"Sorenson, start code 0", Sorenson(0, 3), VFW_E_INVALID_FILE_FORMAT, 1, 1},
        {"Sorenson, start code 3", Sorenson(3, 3), VFW_E_INVALID_FILE_FORMAT, 1, 1},
        {"screen video, 0xFFF", VideoPayload(FrameType::Key, VideoCodec::ScreenVideo, {0x1F, 0xFF, 0x2F, 0xFF}), 0,
         4095, 4095},
        {"screen video 2", VideoPayload(FrameType::Inter, VideoCodec::ScreenVideo2, {0x30, 0x40, 0x40, 0x30}), 0, 64,
         48},
        {"VP6 key frame: height first", Vp6Payload(FrameType::Key, 0x00, {0x00, 0x46, 0x12, 0x14}), 0, 320, 288},
        {"VP6: the adjustment is not applied", Vp6Payload(FrameType::Key, Vp6AdjustmentByte(8, 4), {0x36, 0x46, 0x09, 0x0B}),
         0, 176, 144},
        {"VP6 inter frame", Vp6Payload(FrameType::Inter, 0x00, {0x80, 0x46, 0x12, 0x14}), 1, 1, 1},
        {"VP6 second byte not 0x46", Vp6Payload(FrameType::Key, 0x00, {0x00, 0x47, 0x12, 0x14}),
         VFW_E_INVALID_FILE_FORMAT, 1, 1},
    };
    for (const SizeCase& c : cases) {
        OneTag tag(c.payload);
        Described got = tag.Describe();
        EXPECT_EQ(got.result, c.result) << c.label;
        EXPECT_EQ(got.width, c.width) << c.label;
        EXPECT_EQ(got.height, c.height) << c.label;
    }
}

TEST(VideoSampleEntryTest, AnswersThreeWhenTheTagEndsBeforeAField)
{
    const SizeCase cases[] = {
        {"empty payload", {}, 3, 1, 1},
        {"Sorenson cut in the height field", Prefix(Sorenson(1, 1, {{16, 1000}, {16, 563}}), 8), 3, 1000, 1},
        {"screen video cut after the width", VideoPayload(FrameType::Key, VideoCodec::ScreenVideo, {0x1F, 0xFF}), 3,
         4095, 1},
        {"VP6 cut before the sizes", Vp6Payload(FrameType::Key, 0x00, {0x00, 0x46, 0x12}), 3, 1, 288},
    };
    for (const SizeCase& c : cases) {
        OneTag tag(c.payload);
        Described got = tag.Describe();
        EXPECT_EQ(got.result, c.result) << c.label;
        EXPECT_EQ(got.width, c.width) << c.label << ": fields read so far stay written";
        EXPECT_EQ(got.height, c.height) << c.label;
    }
}

TEST(VideoSampleEntryTest, RefusesUnsupportedCodecsButRecordsThem)
{
    for (uint8_t codec : {0, 1, 5, 8, 9, 10, 11, 13, 14, 15}) {
        OneTag tag(VideoPayload(FrameType::Key, codec, {0x00, 0x46, 0x12, 0x14}));
        EXPECT_EQ(tag.Read(), VFW_E_UNSUPPORTED_VIDEO) << (int)codec;
        EXPECT_EQ(tag.Entry.CodecId, codec);
        MediaTypeRecord record;
        EXPECT_EQ(tag.Entry.GetMediaType(0, record), VFW_E_UNSUPPORTED_VIDEO) << (int)codec;
        EXPECT_EQ(record.cbFormat, 0u);
    }
}

TEST(VideoSampleEntryTest, PassesReaderFailuresOn)
{
    OneTag tag(Sorenson(1, 3));
    FLVTagHeader header = HeaderOf(tag.Tag);
    EXPECT_EQ(tag.Entry.ReadFromTag(nullptr, tag.Tag.payloadOffset, header, 0), E_POINTER);
    tag.Over->Stream->FailReadAt(1, E_ACCESSDENIED);
    EXPECT_EQ(tag.Read(), E_ACCESSDENIED);
    // A tag that claims more than the file holds: the short read's S_FALSE.
    FlvWriter writer;
    WrittenTag cut = writer.AddVideoTag(0, Sorenson(1, 3));
    writer.Truncate(cut.payloadOffset + 2);
    ReaderOver over(writer.Image());
    VideoSampleEntry entry;
    EXPECT_EQ(entry.ReadFromTag(over.Reader, cut.payloadOffset, HeaderOf(cut), 0), S_FALSE);
}

TEST(VideoSampleEntryTest, ASequenceHeaderThatClaimsMoreThanTheFileHoldsKeepsNoStorage)
{
    const Bytes record = AvcDecoderConfig::From({Sps320x240}, {Pps}).Encode();
    const struct {
        const char* label;
        uint8_t codecId;
    } cases[] = {
        {"AVC", VideoCodec::Avc},
        {"HEVC", VideoCodec::Hevc},
    };
    for (const auto& c : cases) {
        FlvWriter writer;
        Tag lying;
        lying.payload = AvcSequenceHeader(record, c.codecId);
        lying.dataSize = 0xFFFFFF; // 16 MB announced, a few bytes present
        WrittenTag written = writer.AddTag(lying);
        ReaderOver over(writer.Image());
        VideoSampleEntry entry;
        EXPECT_EQ(entry.ReadFromTag(over.Reader, written.payloadOffset, HeaderOf(written), 0), S_FALSE) << c.label;
        EXPECT_EQ(entry.CodecPrivate.Size, 0u) << c.label;
        EXPECT_EQ(entry.CodecPrivate.Capacity, 0) << c.label;
        EXPECT_EQ(entry.H264Parser, nullptr) << c.label;
        EXPECT_EQ(entry.H265Parser, nullptr) << c.label;
    }
}

TEST(VideoSampleEntryTest, AvcTagsThatAreNotSequenceHeadersDescribeNothing)
{
    AvcVideoPacket composition;
    composition.packetType = AvcPacketType::SequenceHeader;
    composition.compositionTimeMs = 33;
    composition.data = AvcDecoderConfig::From({Sps320x240}, {Pps}).Encode();
    const struct {
        const char* label;
        Bytes payload;
    } cases[] = {
        {"NAL units", AvcNaluPayload(FrameType::Key, {{0x65, 0x88, 0x84, 0x00, 0x33, 0xFF}})},
        {"composition time not 0", composition.Encode()},
        // Ten bytes: a frame with a one-byte NAL unit. Eleven are needed to hold a header.
        {"ten-byte NAL unit frame", AvcNaluPayload(FrameType::Key, {{0x09}})},
        {"ten-byte sequence header", Prefix(AvcSequenceHeader(AvcDecoderConfig::From({Sps320x240}, {Pps}).Encode()), 10)},
        {"header byte only", VideoPayload(FrameType::Key, VideoCodec::Avc, {})},
        {"HEVC NAL units", AvcNaluPayload(FrameType::Key, {{0x26, 0x01, 0xAF}}, 0, VideoCodec::Hevc)},
    };
    for (const auto& c : cases) {
        OneTag tag(c.payload);
        EXPECT_EQ(tag.Read(), 0) << c.label;
        EXPECT_EQ(tag.Entry.Width, 1) << c.label;
        EXPECT_EQ(tag.Entry.Height, 1) << c.label;
        EXPECT_EQ(tag.Entry.CodecPrivate.Size, 0u) << c.label;
        EXPECT_EQ(tag.Entry.H264Parser, nullptr) << c.label;
        MediaTypeRecord record;
        ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK) << c.label;
        ASSERT_EQ(record.cbFormat, 88u) << c.label;
        const VIDEOINFOHEADER* header = reinterpret_cast<const VIDEOINFOHEADER*>(record.pbFormat);
        EXPECT_EQ(header->bmiHeader.biSize, 40u) << c.label;
        EXPECT_EQ(header->bmiHeader.biWidth, 1) << c.label;
    }
}

TEST(VideoSampleEntryTest, AvcSequenceHeaderBecomesAnAvcCBoxBehindTheVideoInfoHeader)
{
    const Bytes record = AvcDecoderConfig::From({Sps320x240}, {Pps}).Encode();
    OneTag tag(AvcSequenceHeader(record));
    ASSERT_EQ(tag.Read(), 0);
    EXPECT_EQ(tag.Entry.Width, 320);
    EXPECT_EQ(tag.Entry.Height, 240);
    EXPECT_EQ(tag.Entry.BitCount, 24);
    ASSERT_NE(tag.Entry.H264Parser, nullptr);
    EXPECT_EQ(tag.Entry.H264Parser->State, CMiniParser::Done);

    const uint32_t dataSize = tag.Tag.dataSize;
    ASSERT_EQ(dataSize, 5 + record.size());
    const Bytes box = Join({U32(dataSize + 3), Text("avcC"), record});
    EXPECT_EQ(CodecPrivateOf(tag.Entry), box);

    tag.Entry.AvgTimePerFrame = 400000;
    MediaTypeRecord type;
    ASSERT_EQ(tag.Entry.GetMediaType(0, type), S_OK);
    ASSERT_EQ(type.cbFormat, 88 + dataSize + 3);
    const VIDEOINFOHEADER* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(header->bmiHeader.biSize, 40 + dataSize + 3);
    EXPECT_EQ(header->bmiHeader.biWidth, 320);
    EXPECT_EQ(header->bmiHeader.biHeight, 240);
    EXPECT_EQ(header->bmiHeader.biCompression, FourCC("avc1"));
    EXPECT_EQ(header->AvgTimePerFrame, 400000);
    EXPECT_EQ(Bytes(type.pbFormat + 88, type.pbFormat + type.cbFormat), box);
    EXPECT_EQ(ReadBigEndian32(type.pbFormat + 88), dataSize + 3);
    EXPECT_EQ(std::memcmp(type.pbFormat + 92, "avcC", 4), 0);
    EXPECT_TRUE(IsEqualGUID(type.subtype, FourCCSubtype(FourCC("avc1"))));
}

TEST(VideoSampleEntryTest, AConfigurationUnitThatRunsPastTheRecordIsAnInvalidFile)
{
    const Bytes head = {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1};
    const struct {
        const char* label;
        Bytes record;
    } cases[] = {
        {"head only", head},
        {"half a length", Join({head, {0x00}})},
        {"SPS longer than the record", Join({head, U16(0x00FF), Sps320x240, {0x01}, U16(4), Pps})},
        {"no PPS count", Join({head, U16(8), Sps320x240})},
        {"no PPS length", Join({head, U16(8), Sps320x240, {0x01}})},
        {"PPS longer than the record", Join({head, U16(8), Sps320x240, {0x01}, U16(5), Pps})},
    };
    for (const auto& c : cases) {
        OneTag tag(AvcSequenceHeader(c.record));
        EXPECT_EQ(tag.Read(), VFW_E_INVALID_FILE_FORMAT) << c.label;
        EXPECT_EQ(tag.Entry.Width, 1) << c.label;
        EXPECT_EQ(tag.Entry.H264Parser, nullptr) << c.label;
    }
    // The same record with the lengths right.
    OneTag fine(AvcSequenceHeader(Join({head, U16(8), Sps320x240, {0x01}, U16(4), Pps})));
    EXPECT_EQ(fine.Read(), 0);
    EXPECT_EQ(fine.Entry.Width, 320);
}

TEST(VideoSampleEntryTest, AnAvcRecordWithoutADecodableSetReportsZeroByZero)
{
    H264Sps high444;
    high444.profileIdc = 244;
    high444.picWidthInMbsMinus1 = 19;
    high444.picHeightInMapUnitsMinus1 = 14;
    OneTag tag(AvcSequenceHeader(AvcDecoderConfig::From({high444.Nalu()}, {Pps}).Encode()));
    EXPECT_EQ(tag.Read(), 0);
    EXPECT_EQ(tag.Entry.Width, 0);
    EXPECT_EQ(tag.Entry.Height, 0);
    EXPECT_NE(tag.Entry.H264Parser, nullptr);
    EXPECT_GT(tag.Entry.CodecPrivate.Size, 0u);
}

TEST(VideoSampleEntryTest, RealAvcRecordsGiveTheSizesFfprobeReports)
{
    // The record as the MP4 muxer wrote it for a 1920 x 1080 High encode (1088 coded).
    const Bytes avcC = ReadTestData("avc_high_1920x1080.avcC");
    ASSERT_FALSE(avcC.empty());
    OneTag tag(AvcSequenceHeader(avcC));
    EXPECT_EQ(tag.Read(), 0);
    EXPECT_EQ(tag.Entry.Width, 1920);
    EXPECT_EQ(tag.Entry.Height, 1080);
    EXPECT_EQ(CodecPrivateOf(tag.Entry), Join({U32((uint32_t)avcC.size() + 8), Text("avcC"), avcC}));

    // The first video tag of a clip made by ffmpeg: 160 x 120 High.
    const Bytes clip = ReadTestData("h264_aac.flv");
    std::vector<ImageTag> video = TagsOfType(clip, TagType::Video, 1);
    ASSERT_EQ(video.size(), 1u);
    ReaderOver over(clip);
    VideoSampleEntry entry;
    EXPECT_EQ(entry.ReadFromTag(over.Reader, video[0].PayloadOffset(), video[0].Header(), 0), 0);
    EXPECT_EQ(entry.CodecId, VideoCodec::Avc);
    EXPECT_EQ(entry.Width, 160);
    EXPECT_EQ(entry.Height, 120);
    const Bytes record(clip.begin() + video[0].PayloadOffset() + 5,
                       clip.begin() + video[0].PayloadOffset() + video[0].dataSize);
    EXPECT_EQ(CodecPrivateOf(entry), Join({U32(video[0].dataSize + 3), Text("avcC"), record}));
}

TEST(VideoSampleEntryTest, RealSorensonClipGivesTheSizeFfprobeReports)
{
    const Bytes clip = ReadTestData("flv1_mp3.flv");
    std::vector<ImageTag> video = TagsOfType(clip, TagType::Video, 1);
    ASSERT_EQ(video.size(), 1u);
    ReaderOver over(clip);
    VideoSampleEntry entry;
    EXPECT_EQ(entry.ReadFromTag(over.Reader, video[0].PayloadOffset(), video[0].Header(), 0), 0);
    EXPECT_EQ(entry.CodecId, VideoCodec::SorensonH263);
    EXPECT_EQ(entry.Width, 176);
    EXPECT_EQ(entry.Height, 144);
}

H265Sps Hevc1080p()
{
    H265Sps sps;
    sps.picWidthInLumaSamples = 1920;
    sps.picHeightInLumaSamples = 1088;
    sps.confWindow = std::vector<uint64_t>{0, 0, 0, 4};
    return sps;
}

TEST(VideoSampleEntryTest, HevcRecordInTheAvcLayoutHandsAllThreeSetsToTheParser)
{
    // A head whose sixth byte counts two units (VPS, SPS), the count byte, the PPS.
    const Bytes record = AvcDecoderConfig::From({H265Vps(), Hevc1080p().Nalu()}, {H265Pps()}).Encode();
    OneTag tag(AvcSequenceHeader(record, VideoCodec::Hevc));
    ASSERT_EQ(tag.Read(), 0);
    EXPECT_EQ(tag.Entry.CodecId, VideoCodec::Hevc);
    EXPECT_EQ(tag.Entry.Width, 1920);
    EXPECT_EQ(tag.Entry.Height, 1080);
    EXPECT_NE(tag.Entry.H265Parser, nullptr);
    EXPECT_EQ(tag.Entry.H264Parser, nullptr);
    // The box keeps the AVC label.
    EXPECT_EQ(CodecPrivateOf(tag.Entry), Join({U32(tag.Tag.dataSize + 3), Text("avcC"), record}));

    MediaTypeRecord type;
    ASSERT_EQ(tag.Entry.GetMediaType(0, type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, FourCCSubtype(FourCC("hvc1"))));
    const VIDEOINFOHEADER* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(header->bmiHeader.biCompression, FourCC("hvc1"));
    EXPECT_EQ(header->bmiHeader.biWidth, 1920);
    EXPECT_EQ(std::memcmp(type.pbFormat + 92, "avcC", 4), 0);
}

TEST(VideoSampleEntryTest, StandardHevcRecordsAreReadByTheirArrays)
{
    const std::vector<Bytes> units = UnitsOf(ReadTestData("hevc_main_1278x718.hevc"));
    ASSERT_EQ(units.size(), 3u);
    HevcDecoderConfig ordered = HevcDecoderConfig::From(units[0], units[1], units[2]);
    HevcDecoderConfig reversed = ordered;
    std::swap(reversed.arrays[0], reversed.arrays[2]);
    HevcDecoderConfig withSei = ordered;
    withSei.arrays.insert(withSei.arrays.begin(), HevcNalArray{false, 39, {{0x4E, 0x01, 0x05, 0x01, 0x80}}});
    withSei.arrays[2].nalus.push_back(Hevc1080p().Nalu()); // a second SPS: the first one counts
    const Bytes mp4Record = ReadTestData("hevc_main_1278x718.hvcC");
    ASSERT_FALSE(mp4Record.empty());
    const struct {
        const char* label;
        Bytes record;
    } cases[] = {
        {"VPS, SPS, PPS arrays", ordered.Encode()},
        {"PPS, SPS, VPS arrays", reversed.Encode()},
        {"SEI array and a second SPS", withSei.Encode()},
        {"as the MP4 muxer wrote it", mp4Record},
    };
    for (const auto& c : cases) {
        OneTag tag(AvcSequenceHeader(c.record, VideoCodec::Hevc));
        EXPECT_EQ(tag.Read(), 0) << c.label;
        EXPECT_EQ(tag.Entry.Width, 1278) << c.label; // as ffprobe reports the encode
        EXPECT_EQ(tag.Entry.Height, 718) << c.label;
        EXPECT_EQ(CodecPrivateOf(tag.Entry), Join({U32(tag.Tag.dataSize + 3), Text("avcC"), c.record})) << c.label;
    }
}

TEST(VideoSampleEntryTest, BrokenStandardHevcRecords)
{
    const std::vector<Bytes> units = UnitsOf(ReadTestData("hevc_main_1278x718.hevc"));
    ASSERT_EQ(units.size(), 3u);
    HevcDecoderConfig config = HevcDecoderConfig::From(units[0], units[1], units[2]);
    // Low five bits of the sixth byte 31: read in the AVC layout, 31 units run past the record.
    HevcDecoderConfig counted = config;
    counted.generalProfileCompatibilityFlags = 0x6000001F;
    Bytes countedCut = counted.Encode();
    countedCut.resize(countedCut.size() - 3);
    Bytes plainCut = config.Encode();
    plainCut.resize(plainCut.size() - 3);
    HevcDecoderConfig noVps = config;
    noVps.arrays.erase(noVps.arrays.begin());
    const struct {
        const char* label;
        Bytes record;
        int32_t result;
    } cases[] = {
        // Neither reading fits the record.
        {"last unit cut, AVC layout runs past too", countedCut, VFW_E_INVALID_FILE_FORMAT},
        // The AVC layout fits but decodes nothing: as without the standard reading.
        {"last unit cut, AVC layout fits", plainCut, 0},
        {"no VPS array", noVps.Encode(), 0},
    };
    for (const auto& c : cases) {
        OneTag tag(AvcSequenceHeader(c.record, VideoCodec::Hevc));
        EXPECT_EQ(tag.Read(), c.result) << c.label;
        EXPECT_EQ(tag.Entry.Width, c.result == 0 ? 0 : 1) << c.label;
        EXPECT_EQ(tag.Entry.Height, c.result == 0 ? 0 : 1) << c.label;
    }
}

TEST(VideoSampleEntryTest, MediaTypeOfEachCodec)
{
    const struct {
        const char* fourcc;
        Bytes payload;
        uint16_t width;
        uint16_t height;
    } cases[] = {
        {"S263", Sorenson(1, 3), 176, 144},
        {"FSV1", VideoPayload(FrameType::Key, VideoCodec::ScreenVideo, {0x10, 0x40, 0x10, 0x30}), 64, 48},
        {"VP6F", Vp6Payload(FrameType::Key, 0x00, {0x00, 0x46, 0x12, 0x14}), 320, 288},
        {"FSV2", VideoPayload(FrameType::Key, VideoCodec::ScreenVideo2, {0x10, 0x40, 0x10, 0x30}), 64, 48},
        {"avc1", AvcNaluPayload(FrameType::Key, {{0x65, 0x88}}), 1, 1},
        {"hvc1", AvcNaluPayload(FrameType::Key, {{0x26, 0x01}}, 0, VideoCodec::Hevc), 1, 1},
    };
    for (const auto& c : cases) {
        OneTag tag(c.payload);
        ASSERT_EQ(tag.Read(), 0) << c.fourcc;
        tag.Entry.AvgTimePerFrame = 333333;
        MediaTypeRecord record;
        ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK) << c.fourcc;
        const uint32_t fourcc = (uint32_t)(uint8_t)c.fourcc[0] | (uint32_t)(uint8_t)c.fourcc[1] << 8 |
                                (uint32_t)(uint8_t)c.fourcc[2] << 16 | (uint32_t)(uint8_t)c.fourcc[3] << 24;
        EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Video)) << c.fourcc;
        EXPECT_TRUE(IsEqualGUID(record.subtype, FourCCSubtype(fourcc))) << c.fourcc;
        EXPECT_TRUE(IsEqualGUID(record.formattype, FORMAT_VideoInfo)) << c.fourcc;
        EXPECT_EQ(record.bTemporalCompression, TRUE) << c.fourcc;
        EXPECT_EQ(record.bFixedSizeSamples, TRUE) << c.fourcc;
        EXPECT_EQ(record.lSampleSize, 1u) << c.fourcc;
        EXPECT_EQ(record.pUnk, nullptr) << c.fourcc;
        ASSERT_EQ(record.cbFormat, 88u) << c.fourcc;
        VIDEOINFOHEADER header;
        std::memcpy(&header, record.pbFormat, sizeof header);
        const RECT empty = {0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&header.rcSource, &empty, sizeof empty), 0) << c.fourcc;
        EXPECT_EQ(std::memcmp(&header.rcTarget, &empty, sizeof empty), 0) << c.fourcc;
        EXPECT_EQ(header.dwBitRate, 0u) << c.fourcc;
        EXPECT_EQ(header.dwBitErrorRate, 0u) << c.fourcc;
        EXPECT_EQ(header.AvgTimePerFrame, 333333) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biSize, 40u) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biWidth, c.width) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biHeight, c.height) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biPlanes, 1) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biBitCount, 24) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biCompression, fourcc) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biSizeImage, 0u) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biXPelsPerMeter, 0) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biYPelsPerMeter, 0) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biClrUsed, 0u) << c.fourcc;
        EXPECT_EQ(header.bmiHeader.biClrImportant, 0u) << c.fourcc;
    }
}

TEST(VideoSampleEntryTest, RefillsARecordThatStillHoldsABlock)
{
    OneTag tag(AvcSequenceHeader(AvcDecoderConfig::From({Sps320x240}, {Pps}).Encode()));
    ASSERT_EQ(tag.Read(), 0);
    MediaTypeRecord record;
    ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK);
    ASSERT_GT(record.cbFormat, 88u);
    // The block of the first fill is released, not leaked (the sanitizer run checks).
    ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK);
    EXPECT_EQ(record.cbFormat, 88 + tag.Tag.dataSize + 3);
}

TEST(VideoSampleEntryTest, OffersOnlyOneMediaType)
{
    OneTag tag(Sorenson(1, 3));
    ASSERT_EQ(tag.Read(), 0);
    MediaTypeRecord record;
    record.SetMajorType(MEDIATYPE_Audio);
    record.SetSampleSize(1234);
    for (int32_t index : {1, 2, -1}) {
        EXPECT_EQ(tag.Entry.GetMediaType(index, record), VFW_S_NO_MORE_ITEMS) << index;
        EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio)) << "left as the caller initialised it";
        EXPECT_EQ(record.lSampleSize, 1234u);
        EXPECT_EQ(record.cbFormat, 0u);
    }
}

} // namespace
