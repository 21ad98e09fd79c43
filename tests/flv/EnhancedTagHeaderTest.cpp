#include "flv/EnhancedTagHeader.h"

#include <gtest/gtest.h>

#include "descriptions/DescriptionTestSupport.h"
#include "flv/CountingReader.h"

namespace {

using namespace flvtest;

struct HeaderCase {
    const char* Name;
    Bytes Payload;
    bool Video;
    int32_t WantedTrack;
    HRESULT Result;
    // Checked only when Result is S_OK.
    uint8_t PacketType;
    uint32_t FourCC;
    uint32_t DataOffset;
    uint32_t DataSize;
    int32_t CompositionTime;
    int32_t TrackId;
    bool TrackFound;
    uint32_t TimeOffsetNs;
};

constexpr uint32_t Hvc1 = BigEndianFourCC("hvc1");
constexpr uint32_t Av01 = BigEndianFourCC("av01");
constexpr uint32_t Opus = BigEndianFourCC("Opus");
constexpr uint32_t Flac = BigEndianFourCC("fLaC");

const HeaderCase Cases[] = {
    {"hvc1 coded frames: composition time after the FourCC", {0x91, 'h', 'v', 'c', '1', 0xFF, 0xFF, 0xFE, 7, 8},
     true, -1, S_OK, 1, Hvc1, 8, 2, -2, -1, true, 0},
    {"hvc1 coded frames X: no composition time", {0xA3, 'h', 'v', 'c', '1', 7, 8}, true, -1, S_OK, 3, Hvc1, 5, 2, 0,
     -1, true, 0},
    {"av01 coded frames: no composition time", {0x91, 'a', 'v', '0', '1', 0x12, 0}, true, -1, S_OK, 1, Av01, 5, 2, 0,
     -1, true, 0},
    {"a sequence start with no record", {0x90, 'a', 'v', '0', '1'}, true, -1, S_OK, 0, Av01, 5, 0, 0, -1, true, 0},
    {"hvc1 frames too short for the composition time", {0x91, 'h', 'v', 'c', '1', 0, 0}, true, -1,
     VFW_E_INVALID_FILE_FORMAT},
    {"a FourCC cut by the tag's end", {0x91, 'h', 'v'}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"ModEx: a nanosecond offset, then coded frames",
     {0x97, 2, 0x01, 0x02, 0x03, 0x01, 'a', 'v', '0', '1', 9}, true, -1, S_OK, 1, Av01, 10, 1, 0, -1, true,
     0x010203},
    {"ModEx of a type not known: skipped", {0x97, 0, 0xEE, 0x51, 'a', 'v', '0', '1', 9}, true, -1, S_OK, 1, Av01, 8,
     1, 0, -1, true, 0},
    {"ModEx offset of a millisecond or more: ignored", {0x97, 2, 0x0F, 0x42, 0x40, 0x01, 'a', 'v', '0', '1'}, true,
     -1, S_OK, 1, Av01, 10, 0, 0, -1, true, 0},
    {"two ModEx in a row", {0x97, 0, 0x05, 0x07, 0, 0x06, 0x01, 'a', 'v', '0', '1'}, true, -1, S_OK, 1, Av01, 11, 0,
     0, -1, true, 0},
    {"ModEx whose data runs past the tag", {0x97, 9, 1, 2, 3}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"ModEx with the 16-bit size past the tag", {0x97, 0xFF, 0xFF, 0xFF, 1}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"ModEx with no packet type after its data", {0x97, 1, 0, 0}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"a command frame: a command byte, no FourCC", {0xD1, 0x00}, true, -1, S_OK, 1, 0, 2, 0, 0, -1, true, 0},
    {"a command frame cut before its command", {0xD1}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"metadata with frame type command: FourCC and body", {0xD4, 'h', 'v', 'c', '1', 2, 0}, true, -1, S_OK, 4, Hvc1,
     5, 2, 0, -1, true, 0},
    {"multitrack, one track", {0x96, 0x01, 'a', 'v', '0', '1', 3, 0xAA, 0xBB}, true, -1, S_OK, 1, Av01, 7, 2, 0, 3,
     true, 0},
    {"multitrack, many tracks: the lowest id",
     {0x96, 0x11, 'h', 'v', 'c', '1', 2, 0, 0, 5, 0, 0, 1, 0xAA, 0xBB, 1, 0, 0, 4, 0, 0, 2, 0xCC}, true, -1, S_OK, 1,
     Hvc1, 22, 1, 2, 1, true, 0},
    {"multitrack, many tracks: the wanted id",
     {0x96, 0x11, 'h', 'v', 'c', '1', 2, 0, 0, 5, 0, 0, 1, 0xAA, 0xBB, 1, 0, 0, 4, 0, 0, 2, 0xCC}, true, 2, S_OK, 1,
     Hvc1, 13, 2, 1, 2, true, 0},
    {"multitrack without the wanted id", {0x96, 0x13, 'a', 'v', '0', '1', 4, 0, 0, 1, 9}, true, 0, S_OK, 3, Av01, 11,
     0, 0, 0, false, 0},
    {"many tracks, many codecs: the track's own FourCC",
     {0x96, 0x21, 'a', 'v', '0', '1', 5, 0, 0, 1, 9, 'h', 'v', 'c', '1', 0, 0, 0, 4, 0, 0, 0, 8}, true, -1, S_OK, 1,
     Hvc1, 22, 1, 0, 0, true, 0},
    {"a track size past the tag", {0x96, 0x11, 'a', 'v', '0', '1', 0, 0, 0, 9, 1}, true, -1,
     VFW_E_INVALID_FILE_FORMAT},
    {"multitrack inside multitrack", {0x96, 0x06, 'a', 'v', '0', '1', 0, 1}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"a reserved multitrack type", {0x96, 0x31, 'a', 'v', '0', '1', 0, 1}, true, -1, VFW_E_INVALID_FILE_FORMAT},
    {"audio: sound format 9, packet type, FourCC", {0x91, 'O', 'p', 'u', 's', 1, 2, 3}, false, -1, S_OK, 1, Opus, 5,
     3, 0, -1, true, 0},
    {"audio multitrack is packet type 5", {0x95, 0x00, 'f', 'L', 'a', 'C', 0, 7}, false, -1, S_OK, 0, Flac, 7, 1, 0,
     0, true, 0},
    {"audio ModEx", {0x97, 2, 0, 0, 100, 0x01, 'O', 'p', 'u', 's', 1}, false, -1, S_OK, 1, Opus, 10, 1, 0, -1, true,
     100},
    {"an empty payload", {}, true, -1, VFW_E_INVALID_FILE_FORMAT},
};

TEST(EnhancedTagHeaderTest, ReadsEveryLayoutAndRefusesHeadersPastTheTag)
{
    for (const HeaderCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        ReaderOver over(c.Payload);
        EnhancedTagHeader header;
        HRESULT hr = ReadEnhancedTagHeader(over.Reader, 0, (uint32_t)c.Payload.size(), c.Video, c.WantedTrack, header);
        ASSERT_EQ(hr, c.Result);
        if (hr != S_OK)
            continue;
        EXPECT_EQ(header.PacketType, c.PacketType);
        EXPECT_EQ(header.FourCC, c.FourCC);
        EXPECT_EQ(header.DataOffset, c.DataOffset);
        EXPECT_EQ(header.DataSize, c.DataSize);
        EXPECT_EQ(header.CompositionTime, c.CompositionTime);
        EXPECT_EQ(header.TrackId, c.TrackId);
        EXPECT_EQ(header.TrackFound, c.TrackFound);
        EXPECT_EQ(header.TimeOffsetNs, c.TimeOffsetNs);
        EXPECT_LE(header.DataOffset + header.DataSize, c.Payload.size()) << "the data lies inside the tag";
    }
}

TEST(EnhancedTagHeaderTest, EveryReadIsOfAtLeastOneByte)
{
    // The empty payload once asked the reader for 0 bytes.
    for (const HeaderCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        CountingReaderPtr reader = MakeCountingReader(c.Payload);
        EnhancedTagHeader header;
        (void)ReadEnhancedTagHeader(reader.get(), 0, (uint32_t)c.Payload.size(), c.Video, c.WantedTrack, header);
        (void)IsEnhancedKeyFrame(reader.get(), 0, (uint32_t)c.Payload.size());
        EXPECT_EQ(reader->UnsoundReads(), 0u);
    }
}

TEST(EnhancedTagHeaderTest, TheDataEndingInsideTheHeaderIsAShortRead)
{
    // DataSize promises more than the file holds: the reader's short read, not a verdict on the tag.
    Bytes cut = {0x91, 'h', 'v'};
    ReaderOver over(cut);
    EnhancedTagHeader header;
    EXPECT_EQ(ReadEnhancedTagHeader(over.Reader, 0, 40, true, -1, header), S_FALSE);
    EXPECT_EQ(ReadEnhancedTagHeader(nullptr, 0, 40, true, -1, header), E_POINTER);
}

TEST(EnhancedTagHeaderTest, KeyFramesAreFrameTypeOneWithAPicture)
{
    struct {
        Bytes Payload;
        bool Key;
    } const cases[] = {
        {{0x90, 'h', 'v', 'c', '1'}, false},                    // sequence start: no picture
        {{0x91, 'h', 'v', 'c', '1', 0, 0, 0}, true},            // coded frames
        {{0x93, 'a', 'v', '0', '1'}, true},                     // coded frames X
        {{0xA1, 'h', 'v', 'c', '1', 0, 0, 0}, false},           // inter frame
        {{0x92, 'h', 'v', 'c', '1'}, false},                    // end of sequence
        {{0x94, 'h', 'v', 'c', '1'}, false},                    // metadata
        {{0xD1, 0}, false},                                     // command
        {{0x97, 0, 0, 0x01, 'v', 'p', '0', '9'}, true},         // through a ModEx
        {{0x91, 'h', 'v', 'c', '1', 0}, false},                 // a header that contradicts itself
    };
    for (const auto& c : cases) {
        ReaderOver over(c.Payload);
        EXPECT_EQ(IsEnhancedKeyFrame(over.Reader, 0, (uint32_t)c.Payload.size()), c.Key) << (int)c.Payload[0];
    }
}

} // namespace
