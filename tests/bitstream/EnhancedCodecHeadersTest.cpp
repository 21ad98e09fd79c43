// The AV1 sequence header and the VP9 uncompressed header readers, on headers that ffmpeg 7.1
// wrote (libaom, libvpx; 176 x 144) and on every cut of them.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/Av1SequenceHeader.h"
#include "bitstream/Vp9FrameHeader.h"
#include "support/EnhancedFixtures.h"

namespace {

using namespace flvtest;

TEST(Av1SequenceHeaderTest, ReadsTheMaximumFrameSizeOfARealRecordAndRefusesEveryCut)
{
    Av1SequenceHeader header;
    ASSERT_TRUE(ReadAv1CodecConfiguration(Av1Record.data(), (uint32_t)Av1Record.size(), header));
    EXPECT_EQ(header.MaxWidth, 176u);
    EXPECT_EQ(header.MaxHeight, 144u);
    EXPECT_EQ(header.Profile, 0u);
    // The OBU's size field says 11 bytes: any shorter record cuts it.
    for (uint32_t size = 0; size < 4 + 2 + 11; ++size)
        EXPECT_FALSE(ReadAv1CodecConfiguration(Av1Record.data(), size, header)) << size;
}

TEST(Av1SequenceHeaderTest, FindsTheSequenceHeaderBehindOtherObusAndRefusesMalformedOnes)
{
    Av1SequenceHeader header;
    // A temporal delimiter (type 2, size 0) in front.
    std::vector<uint8_t> obus = {0x12, 0x00};
    obus.insert(obus.end(), Av1Record.begin() + 4, Av1Record.end());
    ASSERT_TRUE(FindAv1SequenceHeader(obus.data(), (uint32_t)obus.size(), header));
    EXPECT_EQ(header.MaxWidth, 176u);

    struct {
        const char* Name;
        std::vector<uint8_t> Obus;
    } const bad[] = {
        {"no sequence header", {0x12, 0x00, 0x32, 0x01, 0x00}},
        {"the forbidden bit", {0x8a, 0x00}},
        {"a size past the end", {0x0a, 0x7f, 0x00}},
        {"a size field of more than eight bytes", {0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"an extension byte cut", {0x0e}},
        {"a sequence header of one byte", {0x0a, 0x01, 0x00}},
        {"timing info whose uvlc runs off the end", {0x0a, 0x0a, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00}},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(FindAv1SequenceHeader(c.Obus.data(), (uint32_t)c.Obus.size(), header)) << c.Name;
    EXPECT_FALSE(ReadAv1CodecConfiguration(std::vector<uint8_t>{0x01, 0, 0, 0}.data(), 4, header))
        << "no marker bit";
}

TEST(Av1SequenceHeaderTest, ReducedStillPictureHeaderAndTimingInfo)
{
    // seq_profile 0, still_picture 1, reduced_still_picture_header 1, seq_level_idx 0; size
    // fields of 16 bits each; width - 1 = 0x7FF, height - 1 = 0x3FF.
    const std::vector<uint8_t> reduced = {0x0a, 0x07, 0x18, 0x3F, 0xC1, 0xFF, 0xC0, 0xFF, 0xC0};
    Av1SequenceHeader header;
    ASSERT_TRUE(FindAv1SequenceHeader(reduced.data(), (uint32_t)reduced.size(), header));
    EXPECT_EQ(header.MaxWidth, 0x800u);
    EXPECT_EQ(header.MaxHeight, 0x400u);
}

TEST(Vp9FrameHeaderTest, ReadsTheSizeOfARealKeyFrameAndRefusesEveryCut)
{
    Vp9FrameHeader header;
    ASSERT_TRUE(ReadVp9FrameHeader(Vp9KeyFrame.data(), (uint32_t)Vp9KeyFrame.size(), header));
    EXPECT_TRUE(header.KeyFrame);
    EXPECT_EQ(header.Width, 176u);
    EXPECT_EQ(header.Height, 144u);
    for (uint32_t size = 0; size < 9; ++size)
        EXPECT_FALSE(ReadVp9FrameHeader(Vp9KeyFrame.data(), size, header)) << size;
}

TEST(Vp9FrameHeaderTest, InterFramesShownFramesAndBadMarkers)
{
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Read;
        bool Key;
    } const cases[] = {
        {"an inter frame", {0x86, 0x00}, true, false},
        {"show_existing_frame", {0x88}, true, false},
        {"frame marker not 2", {0x42, 0x49, 0x83, 0x42}, false, false},
        {"a bad sync code", {0x82, 0x49, 0x83, 0x43, 0, 0, 0, 0, 0}, false, false},
        {"profile 3 with its reserved bit set", {0xB8}, false, false},
        {"profile 1 with the reserved bit after subsampling set", {0xA2, 0x49, 0x83, 0x42, 0x03, 0xFF, 0xFF, 0xFF},
         false, false},
    };
    for (const auto& c : cases) {
        Vp9FrameHeader header;
        EXPECT_EQ(ReadVp9FrameHeader(c.Bytes.data(), (uint32_t)c.Bytes.size(), header), c.Read) << c.Name;
        EXPECT_EQ(header.KeyFrame, c.Key) << c.Name;
    }
}

} // namespace
