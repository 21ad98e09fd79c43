/*
 * Pins the bytes produced by the FLV, AMF0 and codec header builders against hand-written
 * expectations. The writer tests also check the offsets reported for added tags, since these are
 * used to index straight into the image. Field values are often chosen so that neighbouring bytes
 * differ, which exposes a wrong byte order or a shifted field. Each test builds its own data, and
 * only the last one touches the disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/FlvWriter.h"

namespace flvtest {
namespace {

TEST(FlvWriterTest, FileHeaderBytes) {
    struct Case {
        const char* name;
        FileHeader header;
        Bytes expected;
    };
    FileHeader custom;
    custom.signature = "FLW";
    custom.version = 7;
    custom.typeFlags = 0x02;
    // Two more than the nine bytes the fields take, so two zero bytes must appear between the
    // fields and the back-pointer.
    custom.dataOffset = 11;
    custom.previousTagSize0 = 0x11223344;
    const Case cases[] = {
        {"default", FileHeader(),
         {'F', 'L', 'V', 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00}},
        {"custom, padded to the data offset", custom,
         {'F', 'L', 'W', 0x07, 0x02, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00,
          0x11, 0x22, 0x33, 0x44}},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a mismatch, and the name tells which row failed.
        EXPECT_EQ(FlvWriter(c.header).Image(), c.expected) << c.name;
    }
}

TEST(FlvWriterTest, TagBytesAndPositions) {
    FlvWriter writer;
    Tag tag;
    tag.type = TagType::Audio;
    // Four different bytes show the split: 0x345678 goes to the 24-bit time and 0x12 to the
    // extended byte written after it.
    tag.timeMs = 0x12345678;
    tag.streamId = 0x000102;
    tag.payload = {0xAA, 0xBB, 0xCC};
    const WrittenTag first = writer.AddTag(tag);
    const WrittenTag second = writer.AddVideoTag(5, {0x17});

    const Bytes& image = writer.Image();
    const Bytes expectedFirst = {0x08, 0x00, 0x00, 0x03,  // type, DataSize
                                 0x34, 0x56, 0x78, 0x12,  // 24-bit time, extended byte
                                 0x00, 0x01, 0x02,        // stream id
                                 0xAA, 0xBB, 0xCC,        // payload
                                 0x00, 0x00, 0x00, 0x0E}; // back-pointer 11 + 3
    // Header 9 + 4, first tag 11 + 3 + 4, second tag 11 + 1 + 4. ASSERT stops here on a wrong
    // size, before the iterators below could run past the end.
    ASSERT_EQ(image.size(), 13u + 18u + 16u);
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 31), expectedFirst);

    // The image held 13 bytes before this tag, so its position is 9, its payload starts at 9 + 15
    // = 24, and three payload bytes later comes 27, where its trailing back-pointer begins.
    EXPECT_EQ(first.position, 9);
    EXPECT_EQ(first.payloadOffset, 24);
    EXPECT_EQ(first.nextPosition, 27);
    EXPECT_EQ(first.dataSize, 3u);
    // Equals first.nextPosition: the back-pointer ending one tag is the one that names the next.
    EXPECT_EQ(second.position, 27);
    EXPECT_EQ(image[second.payloadOffset], 0x17);
    // 11 header bytes plus the single payload byte.
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), U32(12));
    EXPECT_EQ(writer.Tags().size(), 2u);
}

TEST(FlvWriterTest, TagOverridesAreWrittenAsGiven) {
    Tag tag;
    tag.type = 0x29;
    // The high byte 0xAB must not show up anywhere, because the explicit extended byte 0x7F
    // replaces it; the low 24 bits still give 00 00 01.
    tag.timeMs = 0xAB000001;
    tag.timestampExtended = 0x7F;
    tag.payload = {0x01, 0x02};
    // Deliberately disagrees with the two-byte payload, which must still be written whole.
    tag.dataSize = 0x123456;
    tag.previousTagSize = 0;
    // The parentheses around the expected Bytes keep the commas in its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(tag.Encode(), (Bytes{0x29, 0x12, 0x34, 0x56, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00,
                                   0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}));

    // Without an explicit back-pointer it follows the DataSize written, not the payload.
    tag.previousTagSize.reset();
    const Bytes encoded = tag.Encode();
    EXPECT_EQ(Bytes(encoded.end() - 4, encoded.end()), U32(11 + 0x123456));
}

TEST(FlvWriterTest, GarbageShiftsPositionsAndTruncateCuts) {
    FlvWriter writer;
    // Five bytes rather than four, so the tag's position falls on the last four garbage bytes and
    // not on the header's back-pointer.
    writer.AppendRaw({0xDE, 0xAD, 0xBE, 0xEF, 0x99});
    const WrittenTag tag = writer.AddScriptTag({0x05});
    // Garbage fills offsets 13 to 17, which gives position 14, the type byte at 18 and the payload
    // at 29.
    EXPECT_EQ(tag.position, 13 + 5 - 4);
    EXPECT_EQ(writer.Image()[tag.position + 4], TagType::Script);
    EXPECT_EQ(writer.Image()[tag.payloadOffset], 0x05);

    // Cuts at 29, dropping the payload byte and the back-pointer but keeping the full tag header.
    // The later call with 1000 must not grow the image.
    writer.Truncate(tag.payloadOffset);
    EXPECT_EQ(writer.Size(), static_cast<uint64_t>(tag.payloadOffset));
    writer.Truncate(1000);
    EXPECT_EQ(writer.Size(), static_cast<uint64_t>(tag.payloadOffset));
}

TEST(Amf0WriterTest, EncodesEveryMarker) {
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // Numbers are big-endian doubles: 1.5 starts 3F F8 and -2.0 starts C0 00. The date's -60 is a
    // 16-bit two's complement value, FF C4. Terminator::None drops the closing 0 0 9, and the
    // explicit count 0 is written although one entry follows. Nesting two deep needs two closings.
    const Case cases[] = {
        {"number", amf0::Number(1.5), {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"boolean", amf0::Boolean(true), {0x01, 0x01}},
        {"string", amf0::String("ab"), {0x02, 0x00, 0x02, 'a', 'b'}},
        {"null", amf0::Null(), {0x05}},
        {"undefined", amf0::Undefined(), {0x06}},
        {"object end alone", amf0::ObjectEnd(), {0x09}},
        {"date", amf0::Date(-2.0, -60), {0x0B, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4}},
        {"long string", amf0::LongString("x"), {0x0C, 0, 0, 0, 1, 'x'}},
        {"object", amf0::Object({{"k", amf0::Boolean(false)}}),
         {0x03, 0x00, 0x01, 'k', 0x01, 0x00, 0x00, 0x00, 0x09}},
        {"object without end", amf0::Object({}, amf0::Terminator::None), {0x03}},
        {"ecma array", amf0::EcmaArray({{"a", amf0::Null()}, {"b", amf0::Null()}}),
         {0x08, 0, 0, 0, 2, 0, 1, 'a', 0x05, 0, 1, 'b', 0x05, 0, 0, 9}},
        {"ecma array, count 0, no end",
         amf0::EcmaArray({{"a", amf0::Null()}}, amf0::Terminator::None, 0),
         {0x08, 0, 0, 0, 0, 0, 1, 'a', 0x05}},
        {"strict array", amf0::StrictArray({amf0::Boolean(true), amf0::Null()}),
         {0x0A, 0, 0, 0, 2, 0x01, 0x01, 0x05}},
        {"nested objects", amf0::NestedObjects(2, "o", amf0::Null()),
         {0x03, 0, 1, 'o', 0x03, 0, 1, 'o', 0x05, 0, 0, 9, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(Amf0WriterTest, OnMetaDataPayload) {
    // The name is a string of length 0x0A, followed by an ECMA array with one entry whose key has
    // length 8; 10.0 encodes as 40 24 and six zeros.
    const Bytes payload = OnMetaData({{"duration", amf0::Number(10.0)}});
    const Bytes expected = Join({{0x02, 0x00, 0x0A}, Text("onMetaData"),
                                 {0x08, 0, 0, 0, 1, 0x00, 0x08}, Text("duration"),
                                 {0x00, 0x40, 0x24, 0, 0, 0, 0, 0, 0},
                                 {0x00, 0x00, 0x09}});
    EXPECT_EQ(payload, expected);
}

TEST(FlvPayloadsTest, HeaderBytes) {
    // Key 1 in the high nibble and AVC 7 in the low one give 0x17; HEVC is 12, hence the C in the
    // next check.
    EXPECT_EQ(VideoHeaderByte(FrameType::Key, VideoCodec::Avc), 0x17);
    EXPECT_EQ(VideoHeaderByte(FrameType::Inter, VideoCodec::Hevc), 0x2C);
    // 3 << 4 | 3 << 2 | 1 << 1 | 1 = 0x3F. The next case sets the size bit alone, so a swap with
    // the neighbouring type bit would show.
    EXPECT_EQ(AudioHeaderByte(SoundFormat::PcmLittleEndian, SoundRate::Hz44100,
                              SoundSize::Bits16, SoundType::Stereo), 0x3F);
    EXPECT_EQ(AudioHeaderByte(SoundFormat::Pcm, SoundRate::Hz5512, SoundSize::Bits16,
                              SoundType::Mono), 0x02);
    EXPECT_EQ(Vp6Payload(FrameType::Key, Vp6AdjustmentByte(1, 2), {0x00}),
              (Bytes{0x14, 0x12, 0x00}));
    EXPECT_EQ(AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}),
              (Bytes{0xAF, 0x00, 0x12, 0x10}));
}

TEST(FlvPayloadsTest, AvcSequenceHeaderLayout) {
    // Bytes 1 to 3, 64 00 1F, must reappear as profile, compatibility and level in the record, in
    // place of the struct's defaults.
    const Bytes sps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const Bytes pps = {0x68, 0xEE};
    const Bytes payload = AvcSequenceHeaderPayload(AvcDecoderConfig::From({sps}, {pps}));
    const Bytes expected = {0x17, 0x00, 0x00, 0x00, 0x00,        // key AVC, header, time 0
                            0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1,  // version, profile.., 1 SPS
                            0x00, 0x05, 0x67, 0x64, 0x00, 0x1F, 0xAC,
                            0x01, 0x00, 0x02, 0x68, 0xEE};       // 1 PPS
    EXPECT_EQ(payload, expected);
}

TEST(FlvPayloadsTest, NaluPayloadWithNegativeCompositionTime) {
    // -2 in 24-bit two's complement is FF FF FE. Units of different lengths, 2 and 1, show that
    // each gets its own prefix.
    const Bytes payload = AvcNaluPayload(FrameType::Inter, {{0x41, 0x9A}, {0x01}}, -2);
    EXPECT_EQ(payload, (Bytes{0x27, 0x01, 0xFF, 0xFF, 0xFE, 0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 1,
                              0x01}));
}

TEST(FlvPayloadsTest, HevcRecordLayout) {
    HevcDecoderConfig config = HevcDecoderConfig::From({0x40, 0x01}, {0x42, 0x01, 0x01}, {0x44});
    config.generalTierFlag = true;
    // Sets bits at both ends of the 48-bit field, so a dropped or shifted byte is noticed.
    config.generalConstraintIndicatorFlags = 0x900000000001;
    config.minSpatialSegmentationIdc = 0x123;
    config.bitDepthLumaMinus8 = 2;
    config.avgFrameRate = 0x0102;
    config.constantFrameRate = 1;
    config.numTemporalLayers = 3;
    // Packed bytes worked out: 0x21 is tier 1 << 5 | profile 1; F1 23 is 0xF000 | 0x123; 0xFA is
    // 0xF8 | luma 2; 0x5F is 1 << 6 | 3 << 3 | 1 << 2 | 3. Each array starts with 0x80 for
    // completeness plus its type, so 32 gives 0xA0, then a 16-bit unit count and a 16-bit length.
    const Bytes expected = {
        0x01, 0x21,                          // version; space 0, tier 1, profile 1
        0x60, 0x00, 0x00, 0x00,              // compatibility flags
        0x90, 0x00, 0x00, 0x00, 0x00, 0x01,  // constraint flags
        93,                                  // level
        0xF1, 0x23, 0xFC, 0xFD, 0xFA, 0xF8,  // segmentation, parallelism, chroma, bit depths
        0x01, 0x02,                          // avg frame rate
        0x5F,                                // cfr 1, layers 3, nested, length size 3
        0x03,                                // arrays
        0xA0, 0x00, 0x01, 0x00, 0x02, 0x40, 0x01,
        0xA1, 0x00, 0x01, 0x00, 0x03, 0x42, 0x01, 0x01,
        0xA2, 0x00, 0x01, 0x00, 0x01, 0x44};
    EXPECT_EQ(config.Encode(), expected);
    EXPECT_EQ(HevcSequenceHeaderPayload(config)[0], 0x1C);
}

TEST(FlvWriterTest, WritesImageToFile) {
    FlvWriter writer;
    writer.AddVideoTag(0, {0x17, 0x01});
    const std::string path = ::testing::TempDir() + "flvwriter_test.flv";
    ASSERT_TRUE(writer.WriteToFile(path));
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Closed before the removal, since Windows normally refuses to delete a file that is still
    // open.
    file.close();
    std::remove(path.c_str());
    EXPECT_EQ(read, writer.Image());
}

}  // namespace
}  // namespace flvtest
