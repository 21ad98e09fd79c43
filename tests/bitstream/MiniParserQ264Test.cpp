#include <gtest/gtest.h>

#include "bitstream/Q264BitReader.h"
#include "bitstream/Q264Decoder.h"
#include "descriptions/ParameterSetWriter.h"

namespace {

using flvtest::BitWriter;
using flvtest::Bytes;
using Rule = Q264BitReader::PastEnd;

TEST(MiniParserQ264Test, ReadsExpGolombCodes)
{
    const uint64_t values[] = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFEull};
    BitWriter w;
    for (uint64_t v : values)
        w.UE(v);
    w.SE(0).SE(1).SE(-1).SE(5).SE(-5).SE(0x7FFFFFFF).SE(-0x7FFFFFFF).Bits(7, 0x55);
    Bytes bytes = w.ToBytes();
    Q264BitReader bits(bytes.data(), (int32_t)bytes.size(), Rule::WholeReadIsZero, false);
    for (uint64_t v : values)
        EXPECT_EQ(bits.ReadUE(), (uint32_t)v) << v;
    EXPECT_EQ(bits.ReadSE(), 0);
    EXPECT_EQ(bits.ReadSE(), 1);
    EXPECT_EQ(bits.ReadSE(), -1);
    EXPECT_EQ(bits.ReadSE(), 5);
    EXPECT_EQ(bits.ReadSE(), -5);
    EXPECT_EQ(bits.ReadSE(), 0x7FFFFFFF);
    EXPECT_EQ(bits.ReadSE(), -0x7FFFFFFF);
    EXPECT_EQ(bits.ReadBits(7), 0x55u);
    EXPECT_FALSE(bits.Invalid());
    EXPECT_FALSE(bits.RanPastEnd());
}

TEST(MiniParserQ264Test, ExpGolombCodeBeyond32BitsIsInvalid)
{
    // 2^32 - 1 needs 32 leading zeros; what follows is not read as its value.
    Bytes bytes = BitWriter().UE(0xFFFFFFFFull).UE(5).ToBytes();
    Q264BitReader bits(bytes.data(), (int32_t)bytes.size(), Rule::WholeReadIsZero, false);
    EXPECT_EQ(bits.ReadUE(), 0u);
    EXPECT_TRUE(bits.Invalid());
}

TEST(MiniParserQ264Test, ReadsPastTheEndAsZeroByTheRuleChosen)
{
    const Bytes bytes = {0xA5}; // 1010 0101
    {
        Q264BitReader bits(bytes.data(), 1, Rule::WholeReadIsZero, false);
        EXPECT_EQ(bits.ReadBits(4), 0xAu);
        EXPECT_EQ(bits.ReadBits(8), 0u) << "a field that runs past the end reads as 0";
        EXPECT_TRUE(bits.RanPastEnd());
        EXPECT_EQ(bits.ReadUE(), 0u);
    }
    {
        Q264BitReader bits(bytes.data(), 1, Rule::BitsAreZero, false);
        EXPECT_EQ(bits.ReadBits(4), 0xAu);
        EXPECT_EQ(bits.ReadBits(8), 0x50u) << "only the missing bits read as 0";
        EXPECT_EQ(bits.ReadBits(32), 0u);
    }
    {
        // 0000 0001 then nothing: the suffix of seven bits lies past the end.
        const Bytes prefixOnly = {0x01};
        Q264BitReader whole(prefixOnly.data(), 1, Rule::WholeReadIsZero, false);
        EXPECT_EQ(whole.ReadUE(), 0u);
        Q264BitReader padded(prefixOnly.data(), 1, Rule::BitsAreZero, false);
        EXPECT_EQ(padded.ReadUE(), 127u);
        // Leading zeros that run into the end: 0 by both rules, never a long count.
        const Bytes zeros = {0x00, 0x00};
        Q264BitReader truncated(zeros.data(), 2, Rule::BitsAreZero, false);
        EXPECT_EQ(truncated.ReadUE(), 0u);
        EXPECT_FALSE(truncated.Invalid());
    }
    Q264BitReader empty(nullptr, 5, Rule::BitsAreZero, false);
    EXPECT_EQ(empty.ReadBits(8), 0u);
}

TEST(MiniParserQ264Test, SkipsEmulationPreventionBytesWhileReading)
{
    // 00 00 03 01: the 03 is skipped; a second 03 right after it is data.
    const Bytes bytes = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x03, 0x80};
    Q264BitReader bits(bytes.data(), (int32_t)bytes.size(), Rule::BitsAreZero, true);
    EXPECT_EQ(bits.ReadBits(24), 0x000001u);
    EXPECT_EQ(bits.ReadBits(24), 0x000003u);
    EXPECT_EQ(bits.ReadBits(8), 0x80u);
    EXPECT_EQ(bits.ReadBits(8), 0u);
    Q264BitReader plain(bytes.data(), (int32_t)bytes.size(), Rule::BitsAreZero, false);
    EXPECT_EQ(plain.ReadBits(32), 0x00000301u);
}

struct EmulationCase {
    const char* label;
    Bytes in;
    Bytes out;
};

TEST(MiniParserQ264Test, RemovesEmulationPreventionBytes)
{
    const EmulationCase cases[] = {
        {"nothing to remove", {0x67, 0x42, 0x00, 0x1E}, {0x67, 0x42, 0x00, 0x1E}},
        {"00 00 03 01", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"03 in the last position", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
        {"the count restarts after it", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {"three zeros", {0x00, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {"one zero is not enough", {0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x03, 0x00, 0x00, 0x02}},
        {"twice", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const EmulationCase& c : cases) {
        Bytes out(c.in.size(), 0xEE);
        int32_t written = Q264RemoveEmulationPrevention(c.in.data(), (int32_t)c.in.size(), out.data());
        out.resize((size_t)written);
        EXPECT_EQ(out, c.out) << c.label;
    }
}

TEST(MiniParserQ264Test, RbspToSodbDropsTrailingZeroBytes)
{
    const Bytes trailing = {0xF4, 0x80, 0x00, 0x00};
    EXPECT_EQ(RBSPtoSODB(trailing.data(), 4), 2);
    const Bytes zeros = {0x00, 0x00, 0x00};
    EXPECT_EQ(RBSPtoSODB(zeros.data(), 3), 0);
    EXPECT_EQ(RBSPtoSODB(zeros.data(), 0), 0);
    const Bytes none = {0x12};
    EXPECT_EQ(RBSPtoSODB(none.data(), 1), 1);
}

TEST(MiniParserQ264Test, DecodeSpsAnswersIncompleteWithoutAFollowingStartCode)
{
    const Bytes sps = {0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8};
    Q264PictureSize size;
    size.Width = 77;
    EXPECT_EQ(DecodeSPS(size, sps.data(), (int32_t)sps.size()), Q264Incomplete);
    EXPECT_EQ(size.Width, 77) << "results are written only by a decode";
    const Bytes noSps = {0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 1, 0x09, 0xF0};
    EXPECT_EQ(DecodeSPS(size, noSps.data(), (int32_t)noSps.size()), Q264NotDecodable);
    EXPECT_EQ(DecodeSPS(size, nullptr, 10), Q264NotDecodable);
}

} // namespace
