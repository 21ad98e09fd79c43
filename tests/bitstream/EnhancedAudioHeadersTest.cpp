// The Opus identification header, FLAC STREAMINFO and AC-3 / E-AC-3 sync frame readers, on
// headers that Debian's ffmpeg wrote (the values ffprobe gives for those streams) and on
// every cut and contradiction of them.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/Ac3SyncFrame.h"
#include "bitstream/FlacStreamInfo.h"
#include "bitstream/OpusHeader.h"
#include "support/EnhancedFixtures.h"

namespace {

using namespace flvtest;

Bytes With(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

TEST(OpusHeaderTest, ReadsARealHeaderAndRefusesCutsAndContradictions)
{
    OpusHeader header;
    ASSERT_TRUE(ReadOpusHeader(OpusHead.data(), (uint32_t)OpusHead.size(), header));
    EXPECT_EQ(header.Channels, 2u);
    EXPECT_EQ(header.PreSkip, 312u);
    EXPECT_EQ(header.InputRate, 48000u);
    EXPECT_EQ(header.MappingFamily, 0u);
    EXPECT_EQ(header.Size, 19u);
    for (uint32_t size = 0; size < OpusHead.size(); ++size)
        EXPECT_FALSE(ReadOpusHeader(OpusHead.data(), size, header)) << size;

    Bytes family1 = With(With(OpusHead, 9, 6), 18, 1);
    family1.insert(family1.end(), {4, 2, 0, 4, 1, 2, 3, 5});
    struct {
        const char* Name;
        Bytes Header;
        bool Read;
    } const cases[] = {
        {"the comment header", Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"major version 1", With(OpusHead, 8, 0x10), false},
        {"minor version 15", With(OpusHead, 8, 0x0F), true},
        {"no channels", With(OpusHead, 9, 0), false},
        {"three channels in family 0", With(OpusHead, 9, 3), false},
        {"six channels in family 1, with the mapping table", family1, true},
        {"family 1 with the table cut", Bytes(family1.begin(), family1.end() - 1), false},
        {"more coupled streams than streams", With(family1, 20, 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadOpusHeader(c.Header.data(), (uint32_t)c.Header.size(), header), c.Read) << c.Name;
}

TEST(FlacStreamInfoTest, ReadsTheBlockBareOrBehindItsHeaders)
{
    Bytes blockHeader = {0x80, 0x00, 0x00, 0x22}; // last block, STREAMINFO, 34 bytes
    Bytes withHeader = blockHeader;
    withHeader.insert(withHeader.end(), StreamInfo.begin(), StreamInfo.end());
    Bytes withMarker = {'f', 'L', 'a', 'C'};
    withMarker.insert(withMarker.end(), withHeader.begin(), withHeader.end());
    struct {
        const char* Name;
        Bytes Data;
        uint32_t Offset;
    } const forms[] = {{"bare", StreamInfo, 0}, {"behind its block header", withHeader, 4},
                       {"behind the marker and the block header", withMarker, 8}};
    for (const auto& form : forms) {
        FlacStreamInfo info;
        ASSERT_TRUE(ReadFlacStreamInfo(form.Data.data(), (uint32_t)form.Data.size(), info)) << form.Name;
        EXPECT_EQ(info.SampleRate, 44100u);
        EXPECT_EQ(info.Channels, 1u);
        EXPECT_EQ(info.BitsPerSample, 16u);
        EXPECT_EQ(info.MinBlockSize, 4608u);
        EXPECT_EQ(info.MaxBlockSize, 4608u);
        EXPECT_EQ(info.TotalSamples, 44100u);
        EXPECT_EQ(info.Offset, form.Offset);
    }
}

TEST(FlacStreamInfoTest, RefusesCutsAndContradictions)
{
    FlacStreamInfo info;
    for (uint32_t size = 0; size < StreamInfo.size(); ++size)
        EXPECT_FALSE(ReadFlacStreamInfo(StreamInfo.data(), size, info)) << size;
    Bytes marker = {'f', 'L', 'a', 'C'};
    marker.insert(marker.end(), StreamInfo.begin(), StreamInfo.end());
    Bytes wrongType = {0x01, 0x00, 0x00, 0x22};
    wrongType.insert(wrongType.end(), StreamInfo.begin(), StreamInfo.end());
    Bytes wrongLength = {0x00, 0x00, 0x00, 0x21};
    wrongLength.insert(wrongLength.end(), StreamInfo.begin(), StreamInfo.end());
    struct {
        const char* Name;
        Bytes Data;
    } const cases[] = {
        {"the marker without a block header", marker},
        {"a block header of another type", wrongType},
        {"a block header of another length", wrongLength},
        {"a sample rate of 0", With(With(With(StreamInfo, 10, 0), 11, 0), 12, 0x00)},
        {"a minimum block size below 16", With(With(StreamInfo, 0, 0), 1, 15)},
        {"a minimum block size above the maximum", With(StreamInfo, 2, 0x11)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ReadFlacStreamInfo(c.Data.data(), (uint32_t)c.Data.size(), info)) << c.Name;
}

TEST(Ac3SyncFrameTest, ReadsRealAc3AndEac3Heads)
{
    Ac3SyncFrame frame;
    ASSERT_TRUE(ReadAc3SyncFrame(Ac3Frame.data(), (uint32_t)Ac3Frame.size(), frame));
    EXPECT_FALSE(frame.Enhanced);
    EXPECT_EQ(frame.SampleRate, 48000u);
    EXPECT_EQ(frame.Channels, 6u);
    EXPECT_EQ(frame.ChannelMask, 0x3Fu);
    EXPECT_EQ(frame.BitRate, 384000u);
    EXPECT_EQ(frame.FrameSize, 1536u);

    ASSERT_TRUE(ReadAc3SyncFrame(Eac3Frame.data(), (uint32_t)Eac3Frame.size(), frame));
    EXPECT_TRUE(frame.Enhanced);
    EXPECT_EQ(frame.SampleRate, 44100u);
    EXPECT_EQ(frame.Channels, 2u);
    EXPECT_EQ(frame.ChannelMask, 0x3u);
    EXPECT_EQ(frame.FrameSize, 416u);
    EXPECT_EQ(frame.BitRate, 95550u);
}

TEST(Ac3SyncFrameTest, RefusesCutsAndReservedValues)
{
    Ac3SyncFrame frame;
    // lfeon is the 56th bit of this AC-3 head (acmod 7 has two mix levels before it), the
    // 40th of the E-AC-3 one; bsid ends at bit 45 in both.
    for (uint32_t size = 0; size < 7; ++size)
        EXPECT_FALSE(ReadAc3SyncFrame(Ac3Frame.data(), size, frame)) << size;
    for (uint32_t size = 0; size < 6; ++size)
        EXPECT_FALSE(ReadAc3SyncFrame(Eac3Frame.data(), size, frame)) << size;
    struct {
        const char* Name;
        Bytes Head;
    } const cases[] = {
        {"no sync word", With(Ac3Frame, 1, 0x78)},
        {"AC-3 fscod 3", With(Ac3Frame, 4, 0xDC)},
        {"AC-3 frmsizecod 38", With(Ac3Frame, 4, 0x26)},
        {"bsid 17", With(Ac3Frame, 5, 0x88)},
        {"E-AC-3 stream type 3", With(Eac3Frame, 2, 0xC0)},
        {"E-AC-3 fscod 3 with fscod2 3", With(Eac3Frame, 4, 0xF4)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ReadAc3SyncFrame(c.Head.data(), (uint32_t)c.Head.size(), frame)) << c.Name;
    // fscod 3 and fscod2 1: half rate, six blocks.
    ASSERT_TRUE(ReadAc3SyncFrame(With(Eac3Frame, 4, 0xD4).data(), (uint32_t)Eac3Frame.size(), frame));
    EXPECT_EQ(frame.SampleRate, 22050u);
}

} // namespace
