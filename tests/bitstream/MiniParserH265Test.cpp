#include <gtest/gtest.h>

#include "bitstream/MiniParserH265.h"
#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/ParameterSetWriter.h"

namespace {

using flvtest::AnnexB;
using flvtest::Bytes;
using flvtest::H265Pps;
using flvtest::H265Sps;
using flvtest::H265Vps;
using flvtest::ReadTestData;

// An access unit delimiter: a further start code after the last parameter set.
const Bytes Aud = {0x46, 0x01, 0x50};

struct Decoded {
    int32_t result;
    int32_t width;
    int32_t height;
};

Decoded ParseWhole(const Bytes& stream)
{
    CMiniParserH265 parser;
    int32_t result = parser.Parse(stream.data(), (int32_t)stream.size());
    return {result, parser.Width, parser.Height};
}

H265Sps Sps(uint64_t chroma, uint64_t width, uint64_t height,
            std::optional<std::vector<uint64_t>> window = std::nullopt)
{
    H265Sps sps;
    sps.chromaFormatIdc = chroma;
    sps.picWidthInLumaSamples = width;
    sps.picHeightInLumaSamples = height;
    sps.confWindow = window;
    return sps;
}

Decoded ParseSets(const H265Sps& sps) { return ParseWhole(AnnexB({H265Vps(), sps.Nalu(), H265Pps()})); }

struct SpsCase {
    const char* label;
    H265Sps sps;
    int32_t width;
    int32_t height;
};

TEST(MiniParserH265Test, DerivesTheSizeFromTheConformanceWindow)
{
    H265Sps separate = Sps(3, 1920, 1088, std::vector<uint64_t>{2, 2, 2, 2});
    separate.separateColourPlane = true;
    H265Sps twoSubLayers = Sps(1, 1920, 1088, std::vector<uint64_t>{0, 0, 0, 4});
    twoSubLayers.maxSubLayersMinus1 = 2;
    twoSubLayers.subLayerFlags = {{true, true}, {true, true}};
    H265Sps profilesOnly = Sps(1, 1280, 720);
    profilesOnly.maxSubLayersMinus1 = 3;
    profilesOnly.subLayerFlags = {{true, false}, {false, false}, {true, false}};
    H265Sps levelsOnly = Sps(1, 1280, 720);
    levelsOnly.maxSubLayersMinus1 = 1;
    levelsOnly.subLayerFlags = {{false, true}};
    H265Sps sixSubLayers = Sps(1, 640, 368, std::vector<uint64_t>{0, 0, 0, 4});
    sixSubLayers.maxSubLayersMinus1 = 6;
    sixSubLayers.subLayerFlags = std::vector<std::pair<bool, bool>>(6, {true, true});

    const SpsCase cases[] = {
        {"4:2:0, 1088 coded, window bottom 4", Sps(1, 1920, 1088, std::vector<uint64_t>{0, 0, 0, 4}), 1920, 1080},
        {"4:2:2: vertical unit 1", Sps(2, 1920, 1088, std::vector<uint64_t>{0, 0, 0, 4}), 1920, 1084},
        {"4:2:0, window on all sides", Sps(1, 1280, 720, std::vector<uint64_t>{1, 1, 2, 2}), 1276, 712},
        {"4:4:4: units 1", Sps(3, 1920, 1088, std::vector<uint64_t>{2, 2, 2, 2}), 1916, 1084},
        {"4:4:4 separate planes: units 1", separate, 1916, 1084},
        {"monochrome: units 1", Sps(0, 330, 250, std::vector<uint64_t>{0, 6, 0, 6}), 324, 244},
        {"no window: the coded size", Sps(1, 1280, 720), 1280, 720},
        {"two sub-layers, both flags set for both", twoSubLayers, 1920, 1080},
        {"sub-layer profiles only", profilesOnly, 1280, 720},
        {"sub-layer levels only", levelsOnly, 1280, 720},
        {"six sub-layers, every flag set", sixSubLayers, 640, 360},
        {"largest size that fits 16 bits", Sps(1, 65535, 65535), 65535, 65535},
        // Exact arithmetic: nothing wraps on the way to a size that fits.
        {"width 2^32 - 2 with a window to 1920", Sps(1, 0xFFFFFFFEull, 720, std::vector<uint64_t>{0, 0x7FFFFC3Full, 0, 0}),
         1920, 720},
    };
    for (const SpsCase& c : cases) {
        Decoded got = ParseSets(c.sps);
        EXPECT_EQ(got.result, 0) << c.label;
        EXPECT_EQ(got.width, c.width) << c.label;
        EXPECT_EQ(got.height, c.height) << c.label;
    }
}

TEST(MiniParserH265Test, KeepsTheFieldsOfTheSequenceParameterSet)
{
    CMiniParserH265 parser;
    Bytes stream = AnnexB({H265Vps(), Sps(2, 1920, 1088, std::vector<uint64_t>{1, 2, 3, 4}).Nalu(), H265Pps()});
    ASSERT_EQ(parser.Parse(stream.data(), (int32_t)stream.size()), 0);
    EXPECT_EQ(parser.ChromaFormatIdc, 2);
    EXPECT_EQ(parser.SeparateColourPlaneFlag, 0);
    EXPECT_EQ(parser.PicWidthInLumaSamples, 1920u);
    EXPECT_EQ(parser.PicHeightInLumaSamples, 1088u);
    EXPECT_EQ(parser.ConformanceWindowFlag, 1);
    EXPECT_EQ(parser.ConfWinLeftOffset, 1u);
    EXPECT_EQ(parser.ConfWinRightOffset, 2u);
    EXPECT_EQ(parser.ConfWinTopOffset, 3u);
    EXPECT_EQ(parser.ConfWinBottomOffset, 4u);
    EXPECT_EQ(parser.Width, 1914);
    EXPECT_EQ(parser.Height, 1081);
    EXPECT_EQ(parser.State, CMiniParser::Done);
    EXPECT_EQ(parser.Parse(stream.data(), (int32_t)stream.size()), 1);
}

TEST(MiniParserH265Test, StartsAtTheVideoParameterSetAndNeedsAllThree)
{
    const Bytes sps = Sps(1, 1920, 1088, std::vector<uint64_t>{0, 0, 0, 4}).Nalu();
    const struct {
        const char* label;
        std::vector<Bytes> units;
        int32_t result;
    } cases[] = {
        {"VPS, SPS, PPS", {H265Vps(), sps, H265Pps()}, 0},
        {"VPS, PPS, SPS, then a further start code", {H265Vps(), H265Pps(), sps, Aud}, 0},
        {"VPS, PPS, SPS as the last unit", {H265Vps(), H265Pps(), sps}, 1},
        {"SPS, PPS, VPS: nothing after the VPS", {sps, H265Pps(), H265Vps()}, 1},
        {"SPS, VPS, PPS", {sps, H265Vps(), H265Pps()}, 1},
        {"VPS as the last unit", {sps, H265Pps(), Aud, H265Vps()}, 1},
        {"no PPS", {H265Vps(), sps, Aud}, 1},
        {"no SPS", {H265Vps(), H265Pps(), Aud}, 1},
        {"other units in between", {Aud, H265Vps(), Aud, sps, {0x4E, 0x01, 0x05, 0x02, 0x80}, H265Pps()}, 0},
    };
    for (const auto& c : cases) {
        Decoded got = ParseWhole(AnnexB(c.units));
        EXPECT_EQ(got.result, c.result) << c.label;
        EXPECT_EQ(got.width, c.result == 0 ? 1920 : 0) << c.label;
        EXPECT_EQ(got.height, c.result == 0 ? 1080 : 0) << c.label;
    }
}

TEST(MiniParserH265Test, LooksOnlyAtTheTypeBitsOfTheHeader)
{
    const Bytes sps = Sps(1, 1280, 720).Nalu();
    Bytes layerBit = H265Vps();
    layerBit[0] = 0x41; // nuh_layer_id's high bit: still a video parameter set
    EXPECT_EQ(ParseWhole(AnnexB({layerBit, sps, H265Pps()})).result, 0);
    Bytes forbidden = H265Vps();
    forbidden[0] = 0xC0; // forbidden_zero_bit set: no decode starts there
    EXPECT_EQ(ParseWhole(AnnexB({forbidden, sps, H265Pps()})).result, 1);
}

TEST(MiniParserH265Test, ALaterSequenceParameterSetReplacesTheEarlierOne)
{
    const Bytes small = Sps(1, 640, 360).Nalu();
    const Bytes large = Sps(1, 1280, 720).Nalu();
    H265Sps bad = Sps(1, 1280, 720);
    bad.maxSubLayersMinus1 = 7;
    Decoded twoGood = ParseWhole(AnnexB({H265Vps(), small, large, H265Pps()}));
    EXPECT_EQ(twoGood.result, 0);
    EXPECT_EQ(twoGood.width, 1280);
    EXPECT_EQ(twoGood.height, 720);
    EXPECT_EQ(ParseWhole(AnnexB({H265Vps(), small, bad.Nalu(), H265Pps()})).result, 1);
    Decoded badThenGood = ParseWhole(AnnexB({H265Vps(), bad.Nalu(), small, H265Pps()}));
    EXPECT_EQ(badThenGood.result, 0);
    EXPECT_EQ(badThenGood.width, 640);
}

TEST(MiniParserH265Test, TreatsSetsBeyondTheStandardsRangesAsUndecodable)
{
    H265Sps sevenSubLayers = Sps(1, 1280, 720);
    sevenSubLayers.maxSubLayersMinus1 = 7;
    sevenSubLayers.subLayerFlags = std::vector<std::pair<bool, bool>>(7, {true, true});
    H265Sps longCode = Sps(1, 1280, 720);
    longCode.spsId = 0xFFFFFFFFull; // 32 leading zeros
    const SpsCase cases[] = {
        {"sps_max_sub_layers_minus1 7", sevenSubLayers, 0, 0},
        {"Exp-Golomb code of 32 leading zeros", longCode, 0, 0},
        {"chroma_format_idc 4", Sps(4, 1280, 720), 0, 0},
        {"width above 16 bits", Sps(1, 65536, 720), 0, 0},
        {"width 0", Sps(1, 0, 720), 0, 0},
        {"window beyond the picture", Sps(1, 1280, 720, std::vector<uint64_t>{320, 320, 0, 0}), 0, 0},
        {"window offsets at 2^32 - 2",
         Sps(1, 1280, 720, std::vector<uint64_t>{0xFFFFFFFEull, 0xFFFFFFFEull, 0xFFFFFFFEull, 0xFFFFFFFEull}), 0, 0},
        {"width 2^32 - 2", Sps(1, 0xFFFFFFFEull, 720), 0, 0},
    };
    for (const SpsCase& c : cases) {
        Decoded got = ParseSets(c.sps);
        EXPECT_EQ(got.result, 1) << c.label;
        EXPECT_EQ(got.width, 0) << c.label;
        EXPECT_EQ(got.height, 0) << c.label;
    }
}

TEST(MiniParserH265Test, DecodeParameterSetsNeedsMoreThanEightBytesFromAStartCode)
{
    CMiniParserH265 parser;
    const Bytes shortVps = {0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01, 0xFF};
    EXPECT_EQ(parser.DecodeParameterSets(shortVps.data(), (int32_t)shortVps.size()), CMiniParserH265::NotAllSets);
    EXPECT_EQ(parser.DecodeParameterSets(nullptr, 20), CMiniParserH265::NotAllSets);
    Bytes stream = AnnexB({H265Vps(), Sps(1, 1280, 720).Nalu(), H265Pps()});
    EXPECT_EQ(parser.DecodeParameterSets(stream.data(), (int32_t)stream.size()), CMiniParserH265::Decoded);
    EXPECT_EQ(parser.Width, 1280);
}

struct RealStream {
    const char* file;
    int32_t width; // as ffprobe reports it for the whole encode
    int32_t height;
};

TEST(MiniParserH265Test, RealEncodesGiveTheSizesFfprobeReports)
{
    const RealStream streams[] = {
        {"hevc_main_1278x718.hevc", 1278, 718},   // 1280 x 720 coded, window right and bottom
        {"hevc_main_1920x1080.hevc", 1920, 1080},
        {"hevc_422_1918x1078.hevc", 1918, 1078},  // 4:2:2 window
        {"hevc_temporal_640x360.hevc", 640, 360}, // temporal sub-layers
    };
    for (const RealStream& s : streams) {
        Bytes real = ReadTestData(s.file);
        ASSERT_FALSE(real.empty()) << s.file;
        Decoded got = ParseWhole(real);
        EXPECT_EQ(got.result, 0) << s.file;
        EXPECT_EQ(got.width, s.width) << s.file;
        EXPECT_EQ(got.height, s.height) << s.file;
    }
}

TEST(MiniParserH265Test, TheSetsMustArriveInOneCallButAStartCodeMaySplitOff)
{
    // Never partial: a decode that fails for want of data is not resumed. Only the bytes that
    // may hold a start code not yet recognisable are kept for the next call.
    const Bytes real = ReadTestData("hevc_main_1278x718.hevc");
    ASSERT_GT(real.size(), 10u);
    for (size_t split = 1; split < real.size(); ++split) {
        CMiniParserH265 parser;
        int32_t first = parser.Parse(real.data(), (int32_t)split);
        int32_t second = parser.Parse(real.data() + split, (int32_t)(real.size() - split));
        EXPECT_EQ(first, 1) << "split at " << split;
        // The four-byte start code and the first header byte of the VPS: still found whole.
        const bool startCodeOnly = split <= 5;
        EXPECT_EQ(second, startCodeOnly ? 0 : 1) << "split at " << split;
        EXPECT_EQ(parser.Width, startCodeOnly ? 1278 : 0) << "split at " << split;
    }
}

TEST(MiniParserH265Test, SurvivesTruncatedSets)
{
    Bytes real = ReadTestData("hevc_temporal_640x360.hevc");
    for (size_t length = 1; length <= real.size(); ++length) {
        Bytes cut(real.begin(), real.begin() + length);
        flvtest::Append(cut, {0x00, 0x00, 0x01, 0x46, 0x01, 0x50});
        Decoded got = ParseWhole(cut);
        EXPECT_TRUE(got.result == 0 || got.result == 1) << length;
        if (got.result == 0) {
            EXPECT_GE(got.width, 1) << length;
            EXPECT_LE(got.width, MaxPictureDimension) << length;
        }
    }
}

} // namespace
