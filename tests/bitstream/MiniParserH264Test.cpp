#include <gtest/gtest.h>

#include <random>

#include "bitstream/MiniParserH264.h"
#include "bitstream/Q264Decoder.h"
#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/ParameterSetWriter.h"

namespace {

using flvtest::AnnexB;
using flvtest::Bytes;
using flvtest::H264Pps;
using flvtest::H264Sps;
using flvtest::ReadTestData;

// Baseline, level 3.0, 20 x 15 macroblocks, no cropping, then a picture parameter set.
const Bytes Baseline320x240 = {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F,
                               0xC8, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};

struct Decoded {
    int32_t result;
    int32_t width;
    int32_t height;
};

Decoded ParseWhole(const Bytes& stream)
{
    CMiniParserH264 parser;
    int32_t result = parser.Parse(stream.data(), (int32_t)stream.size());
    return {result, parser.Width, parser.Height};
}

// Feeds the stream cut at the given offsets; checks that the results make sense call by call
// (1 or 7 before the decode, 0 once, 1 after it) and returns the call that decoded (-1: none).
int FeedInPieces(CMiniParserH264& parser, const Bytes& stream, const std::vector<size_t>& cuts)
{
    int decodedAt = -1;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t call = 0; call < ends.size(); ++call) {
        size_t end = ends[call];
        int32_t result = parser.Parse(stream.data() + start, (int32_t)(end - start));
        if (decodedAt >= 0) {
            EXPECT_EQ(result, 1) << "call " << call << " after the decode";
        } else if (result == 0) {
            decodedAt = (int)call;
        } else {
            EXPECT_TRUE(result == 1 || result == 7) << "call " << call << " gave " << result;
            EXPECT_EQ(parser.Width, 0);
        }
        start = end;
    }
    return decodedAt;
}

TEST(MiniParserH264Test, DecodesTheBaselineStreamOnceAndThenAnswersOne)
{
    CMiniParserH264 parser;
    EXPECT_EQ(parser.Parse(Baseline320x240.data(), (int32_t)Baseline320x240.size()), 0);
    EXPECT_EQ(parser.Width, 320);
    EXPECT_EQ(parser.Height, 240);
    EXPECT_EQ(parser.State, CMiniParser::Done);
    EXPECT_EQ(parser.Parse(Baseline320x240.data(), (int32_t)Baseline320x240.size()), 1);
    EXPECT_EQ(parser.Width, 320);
}

TEST(MiniParserH264Test, KeepsAnUnfinishedSetUntilTheNextStartCodeArrives)
{
    const Bytes sps(Baseline320x240.begin(), Baseline320x240.begin() + 11);
    const Bytes rest(Baseline320x240.begin() + 11, Baseline320x240.end());
    CMiniParserH264 parser;
    EXPECT_EQ(parser.Parse(sps.data(), (int32_t)sps.size()), 7);
    EXPECT_EQ(parser.State, CMiniParser::Partial);
    EXPECT_EQ(Bytes(parser.Store.Data, parser.Store.Data + parser.Store.Size), sps);
    EXPECT_EQ(parser.Pending().Size, 0u);
    EXPECT_EQ(parser.Width, 0);
    EXPECT_EQ(parser.Parse(rest.data(), (int32_t)rest.size()), 0);
    EXPECT_EQ(parser.Width, 320);
    EXPECT_EQ(parser.Height, 240);
}

TEST(MiniParserH264Test, DecodesWhereverTheStreamIsSplitInTwo)
{
    // Includes the split right after the header byte of the sequence parameter set, where
    // its start code is not yet recognisable and must be kept whole for the next chunk.
    const Bytes afterDelimiter = flvtest::Join({{0x00, 0x00, 0x01, 0x09, 0xF0}, Baseline320x240});
    for (const Bytes& stream : {Baseline320x240, afterDelimiter}) {
        for (size_t split = 0; split <= stream.size(); ++split) {
            CMiniParserH264 parser;
            int decodedAt = FeedInPieces(parser, stream, {split});
            EXPECT_GE(decodedAt, 0) << stream.size() << " bytes split at " << split;
            EXPECT_EQ(parser.Width, 320) << stream.size() << " bytes split at " << split;
            EXPECT_EQ(parser.Height, 240) << stream.size() << " bytes split at " << split;
        }
    }
}

TEST(MiniParserH264Test, DecodesRealStreamsFedInChunksOfEverySize)
{
    const char* const files[] = {"avc_baseline_320x240.h264", "avc_high_1920x1080.h264",
                                 "avc_high_interlaced_1920x1080.h264", "avc_high_cqm_640x480.h264"};
    Bytes stream = Baseline320x240;
    for (const char* file : files) {
        Bytes real = ReadTestData(file);
        ASSERT_FALSE(real.empty()) << file;
        Decoded whole = ParseWhole(real);
        ASSERT_EQ(whole.result, 0) << file;
        for (size_t chunk = 1; chunk <= real.size(); ++chunk) {
            std::vector<size_t> cuts;
            for (size_t at = chunk; at < real.size(); at += chunk)
                cuts.push_back(at);
            CMiniParserH264 parser;
            EXPECT_GE(FeedInPieces(parser, real, cuts), 0) << file << " in chunks of " << chunk;
            EXPECT_EQ(parser.Width, whole.width) << file << " in chunks of " << chunk;
            EXPECT_EQ(parser.Height, whole.height) << file << " in chunks of " << chunk;
        }
    }
}

struct RealStream {
    const char* file;
    int32_t width; // as ffprobe reports it for the whole encode
    int32_t height;
    int32_t result;
};

TEST(MiniParserH264Test, RealEncodesGiveTheSizesFfprobeReports)
{
    const RealStream streams[] = {
        {"avc_baseline_320x240.h264", 320, 240, 0},
        {"avc_main_176x144.h264", 176, 144, 0},
        {"avc_high_1920x1080.h264", 1920, 1080, 0},          // 1088 coded, cropped
        {"avc_high_854x480.h264", 854, 480, 0},              // 864 coded, cropped on the right
        {"avc_high_interlaced_1920x1080.h264", 1920, 1080, 0}, // frame_mbs_only_flag 0
        {"avc_high_cqm_640x480.h264", 640, 480, 0},          // scaling matrices in the set
        {"avc_high_gray_330x250.h264", 330, 250, 0},         // monochrome: crop units of 1
        {"avc_high10_1280x720.h264", 1280, 720, 0},          // High 10
        {"avc_high422_640x360.h264", 640, 360, 0},           // High 4:2:2, vertical crop unit 1
        {"avc_high444_352x288.h264", 0, 0, 1},               // profile 244: not decoded
    };
    for (const RealStream& s : streams) {
        Bytes real = ReadTestData(s.file);
        ASSERT_FALSE(real.empty()) << s.file;
        Decoded got = ParseWhole(real);
        EXPECT_EQ(got.result, s.result) << s.file;
        EXPECT_EQ(got.width, s.width) << s.file;
        EXPECT_EQ(got.height, s.height) << s.file;
    }
}

struct SpsCase {
    const char* label;
    H264Sps sps;
    int32_t width;
    int32_t height;
};

H264Sps Sps(uint32_t profile, uint64_t chroma, bool frameMbsOnly, uint64_t widthMbs, uint64_t heightMapUnits,
            std::optional<std::vector<uint64_t>> crop = std::nullopt)
{
    H264Sps sps;
    sps.profileIdc = profile;
    sps.chromaFormatIdc = chroma;
    sps.frameMbsOnly = frameMbsOnly;
    sps.picWidthInMbsMinus1 = widthMbs - 1;
    sps.picHeightInMapUnitsMinus1 = heightMapUnits - 1;
    sps.crop = crop;
    return sps;
}

TEST(MiniParserH264Test, DerivesTheCroppedSizeByChromaFormatAndFieldCoding)
{
    H264Sps separate = Sps(144, 3, true, 120, 68, std::vector<uint64_t>{1, 3, 2, 6});
    separate.separateColourPlane = true;
    H264Sps pocCycle = Sps(77, 1, true, 40, 30);
    pocCycle.picOrderCntType = 1;
    pocCycle.offsetForNonRefPic = -3;
    pocCycle.offsetForTopToBottomField = 7;
    pocCycle.offsetForRefFrame = {2, -2, 100000};
    H264Sps pocType2 = Sps(100, 1, true, 40, 30);
    pocType2.picOrderCntType = 2;
    H264Sps lists = Sps(100, 1, true, 80, 45);
    // Every list present: a 4x4 list that ends early (nextScale 0), full 4x4 and 8x8 lists.
    // Each list holds exactly the deltas read for it: reading stops where nextScale reaches 0.
    std::vector<int64_t> withLargest(16, 1), withSmallest(16, 1);
    withLargest[0] = 127;
    withSmallest[0] = -128;
    lists.scalingLists = std::vector<std::vector<int64_t>>{
        {-8}, std::vector<int64_t>(16, 1), std::vector<int64_t>(8, -1), {5, -13},
        withLargest, withSmallest, std::vector<int64_t>(64, 2), std::vector<int64_t>(64, -3)};
    H264Sps someLists = Sps(122, 2, true, 80, 45);
    someLists.scalingLists =
        std::vector<std::vector<int64_t>>{{}, {-8}, {}, {}, {}, {}, {}, std::vector<int64_t>(64, 1)};
    H264Sps highBitDepth = Sps(110, 1, true, 80, 45);
    highBitDepth.bitDepthLumaMinus8 = 2;
    highBitDepth.bitDepthChromaMinus8 = 2;
    highBitDepth.qpprimeYZeroTransformBypass = true;

    const SpsCase cases[] = {
        {"4:2:0, 1088 coded, crop bottom 4", Sps(100, 1, true, 120, 68, std::vector<uint64_t>{0, 0, 0, 4}), 1920, 1080},
        {"field coded, 34 map units", Sps(100, 1, false, 120, 34), 1920, 1088},
        {"field coded, crop bottom 2 (units of 4)", Sps(100, 1, false, 120, 34, std::vector<uint64_t>{0, 0, 0, 2}),
         1920, 1080},
        {"baseline: 4:2:0 implied", Sps(66, 5, true, 22, 18, std::vector<uint64_t>{0, 0, 0, 0}), 352, 288},
        {"baseline, crop left and right", Sps(66, 1, true, 54, 30, std::vector<uint64_t>{2, 3, 0, 0}), 854, 480},
        {"monochrome: units of 1", Sps(100, 0, true, 21, 16, std::vector<uint64_t>{0, 6, 0, 6}), 330, 250},
        {"monochrome field coded: units 1 and 2", Sps(100, 0, false, 21, 8, std::vector<uint64_t>{1, 1, 1, 1}), 334,
         252},
        {"4:2:2: units 2 and 1", Sps(122, 2, true, 40, 23, std::vector<uint64_t>{0, 0, 0, 8}), 640, 360},
        {"4:2:2 field coded: units 2 and 2", Sps(122, 2, false, 40, 12, std::vector<uint64_t>{0, 0, 4, 0}), 640, 376},
        {"4:4:4 (profile 144): units 1 and 1", Sps(144, 3, true, 120, 68, std::vector<uint64_t>{1, 3, 2, 6}), 1916,
         1080},
        {"4:4:4 separate planes: as monochrome", separate, 1916, 1080},
        {"pic_order_cnt_type 1 with a cycle", pocCycle, 640, 480},
        {"pic_order_cnt_type 2", pocType2, 640, 480},
        {"scaling lists, all present", lists, 1280, 720},
        {"scaling lists, some present", someLists, 1280, 720},
        {"bit depths and bypass flag", highBitDepth, 1280, 720},
        {"Main", Sps(77, 1, true, 11, 9), 176, 144},
        {"Extended", Sps(88, 1, true, 11, 9), 176, 144},
        {"largest width that fits 16 bits", Sps(100, 1, true, 4095, 9, std::vector<uint64_t>{0, 8, 0, 0}), 65504, 144},
    };
    for (const SpsCase& c : cases) {
        Decoded got = ParseWhole(AnnexB({c.sps.Nalu(), H264Pps()}));
        EXPECT_EQ(got.result, 0) << c.label;
        EXPECT_EQ(got.width, c.width) << c.label;
        EXPECT_EQ(got.height, c.height) << c.label;
    }
}

TEST(MiniParserH264Test, PassesOverProfilesOutsideTheAcceptedList)
{
    for (uint32_t profile : {0u, 44u, 83u, 86u, 118u, 128u, 244u}) {
        Decoded got = ParseWhole(AnnexB({Sps(profile, 1, true, 20, 15).Nalu(), H264Pps()}));
        EXPECT_EQ(got.result, 1) << profile;
        EXPECT_EQ(got.width, 0) << profile;
        EXPECT_EQ(got.height, 0) << profile;
    }
    // The scan goes on after a set it cannot decode.
    Decoded second =
        ParseWhole(AnnexB({Sps(244, 1, true, 20, 15).Nalu(), Sps(100, 1, true, 40, 30).Nalu(), H264Pps()}));
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.width, 640);
    EXPECT_EQ(second.height, 480);
}

TEST(MiniParserH264Test, RemovesAnEmulationPreventionByteInsideTheWidthField)
{
    // A width field long enough to hold two whole zero bytes: 2^27 macroblocks, cropped to
    // 1920 on the right. Read with the 03 left in, the width would come out different.
    H264Sps sps = Sps(66, 1, true, (uint64_t)1 << 27, 15, std::vector<uint64_t>{0, 1073740864, 0, 0});
    std::pair<int64_t, int64_t> widthBits;
    Bytes rbsp = sps.Rbsp(&widthBits);
    std::vector<size_t> inserted;
    Bytes escaped = flvtest::AddEmulationPrevention(rbsp, &inserted);
    ASSERT_FALSE(inserted.empty());
    // The byte that follows the first 03 carries bits of the width field.
    const int64_t followingBit = (int64_t)inserted[0] * 8;
    ASSERT_GT(followingBit, widthBits.first);
    ASSERT_LT(followingBit, widthBits.second);

    Decoded got = ParseWhole(AnnexB({flvtest::Join({{0x67}, escaped}), H264Pps()}));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.width, 1920);
    EXPECT_EQ(got.height, 240);
}

TEST(MiniParserH264Test, TreatsSetsBeyondTheStandardsRangesAsUndecodable)
{
    H264Sps longCode = Sps(100, 1, true, 20, 15);
    longCode.spsId = 0xFFFFFFFFull; // 32 leading zeros
    H264Sps valueBeyond31Bits = Sps(100, 1, true, 20, 15);
    valueBeyond31Bits.log2MaxFrameNumMinus4 = 0xFFFFFFFEull; // 31 leading zeros, above 2^31 - 1
    H264Sps cycle256 = Sps(77, 1, true, 20, 15);
    cycle256.picOrderCntType = 1;
    cycle256.offsetForRefFrame = std::vector<int64_t>(256, 1);
    H264Sps hugeCycle = Sps(77, 1, true, 20, 15);
    hugeCycle.picOrderCntType = 1;
    hugeCycle.numRefFramesInPicOrderCntCycle = 0x7FFFFFFE; // no offsets follow: no long loop either
    H264Sps deltaAbove = Sps(100, 1, true, 20, 15);
    deltaAbove.scalingLists = std::vector<std::vector<int64_t>>{{128}, {}, {}, {}, {}, {}, {}, {}};
    H264Sps deltaBelow = Sps(100, 1, true, 20, 15);
    deltaBelow.scalingLists = std::vector<std::vector<int64_t>>{{}, {}, {}, {}, {}, {}, {}, {-129}};
    H264Sps hugeDelta = Sps(100, 1, true, 20, 15);
    hugeDelta.scalingLists = std::vector<std::vector<int64_t>>{{0x7FFFFFFF}, {}, {}, {}, {}, {}, {}, {}};

    const SpsCase cases[] = {
        {"Exp-Golomb code of 32 leading zeros", longCode, 0, 0},
        {"ue value above 2^31 - 1", valueBeyond31Bits, 0, 0},
        {"pic order count cycle of 256", cycle256, 0, 0},
        {"pic order count cycle of 2^31 - 2", hugeCycle, 0, 0},
        {"delta_scale 128", deltaAbove, 0, 0},
        {"delta_scale -129", deltaBelow, 0, 0},
        {"delta_scale 2^31 - 1", hugeDelta, 0, 0},
        {"chroma_format_idc 4", Sps(100, 4, true, 20, 15), 0, 0},
        {"width above 16 bits", Sps(100, 1, true, 4096, 15), 0, 0},
        {"height above 16 bits", Sps(100, 1, false, 20, 2048), 0, 0},
        {"width field at 2^31 - 1", Sps(100, 1, true, 0x80000000ull, 15), 0, 0},
        {"crop beyond the picture", Sps(100, 1, true, 20, 15, std::vector<uint64_t>{100, 100, 0, 0}), 0, 0},
        {"crop that takes the whole picture", Sps(100, 1, true, 20, 15, std::vector<uint64_t>{80, 80, 0, 0}), 0, 0},
        {"crop offsets at 2^31 - 1", Sps(100, 1, true, 20, 15, std::vector<uint64_t>{0x7FFFFFFF, 0x7FFFFFFF, 0, 0}),
         0, 0},
    };
    for (const SpsCase& c : cases) {
        Decoded got = ParseWhole(AnnexB({c.sps.Nalu(), H264Pps()}));
        EXPECT_EQ(got.result, 1) << c.label;
        EXPECT_EQ(got.width, 0) << c.label;
        EXPECT_EQ(got.height, 0) << c.label;
    }
    // The boundary values themselves decode.
    H264Sps cycle255 = Sps(77, 1, true, 20, 15);
    cycle255.picOrderCntType = 1;
    cycle255.offsetForRefFrame = std::vector<int64_t>(255, -1);
    Decoded got = ParseWhole(AnnexB({cycle255.Nalu(), H264Pps()}));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.width, 320);
}

TEST(MiniParserH264Test, FindsTheSetAmongOtherUnitsAndStartCodeForms)
{
    const Bytes sps = Sps(100, 1, true, 40, 30).Nalu();
    Bytes forbidden = sps;
    forbidden[0] = 0xE7; // forbidden_zero_bit set: passed over by the library
    Bytes unreferenced = sps;
    unreferenced[0] = 0x07; // nal_ref_idc 0 is not looked at
    Bytes fourByte = flvtest::Join({{0x00, 0x00, 0x00, 0x01}, sps, {0x00, 0x00, 0x00, 0x01}, H264Pps()});
    const struct {
        const char* label;
        Bytes stream;
    } cases[] = {
        {"after an access unit delimiter and SEI", AnnexB({{0x09, 0xF0}, {0x06, 0x05, 0x01, 0x80}, sps, H264Pps()})},
        {"nal_ref_idc 0", AnnexB({unreferenced, H264Pps()})},
        {"four-byte start codes", fourByte},
        {"trailing zero bytes before the next start code", AnnexB({flvtest::Join({sps, {0, 0, 0}}), H264Pps()})},
    };
    for (const auto& c : cases) {
        Decoded got = ParseWhole(c.stream);
        EXPECT_EQ(got.result, 0) << c.label;
        EXPECT_EQ(got.width, 640) << c.label;
        EXPECT_EQ(got.height, 480) << c.label;
    }
    Decoded afterForbidden = ParseWhole(AnnexB({forbidden, sps, H264Pps()}));
    EXPECT_EQ(afterForbidden.result, 0);
    EXPECT_EQ(afterForbidden.width, 640);
    Decoded onlyForbidden = ParseWhole(AnnexB({forbidden, H264Pps()}));
    EXPECT_EQ(onlyForbidden.result, 1);
    EXPECT_EQ(onlyForbidden.width, 0);
}

TEST(MiniParserH264Test, RefusesASetLargerThanTheWorkingBuffer)
{
    Bytes sps = Sps(100, 1, true, 40, 30).Nalu();
    Bytes large = sps;
    large.resize(sps.size() + Q264WorkingBufferSize, 0x80); // bytes after the fields read
    EXPECT_EQ(ParseWhole(AnnexB({large, H264Pps()})).result, 1);
    Bytes fits = sps;
    fits.resize(Q264WorkingBufferSize + 1, 0x80); // header byte and a payload of exactly the buffer
    Decoded got = ParseWhole(AnnexB({fits, H264Pps()}));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.width, 640);
}

TEST(MiniParserH264Test, SurvivesTruncatedAndRandomSets)
{
    // Truncated at every length: the missing fields read as 0 and nothing beyond is touched.
    for (const char* file : {"avc_high_1920x1080.h264", "avc_high_cqm_640x480.h264"}) {
        Bytes real = ReadTestData(file);
        const uint8_t* sps = FindStartCode(real.data(), (int32_t)real.size());
        const uint8_t* pps = FindStartCode(sps, (int32_t)(real.data() + real.size() - sps));
        ASSERT_NE(pps, nullptr);
        Bytes unit(sps, pps - 4); // the four-byte start code of the picture parameter set
        for (size_t length = 1; length <= unit.size(); ++length) {
            Decoded got = ParseWhole(AnnexB({Bytes(unit.begin(), unit.begin() + length), H264Pps()}));
            EXPECT_TRUE(got.result == 0 || got.result == 1) << file << " cut to " << length;
            if (got.result == 0) {
                EXPECT_GE(got.width, 1);
                EXPECT_LE(got.width, MaxPictureDimension);
                EXPECT_GE(got.height, 1);
                EXPECT_LE(got.height, MaxPictureDimension);
            }
        }
    }
    std::mt19937 random(20240517);
    for (int i = 0; i < 3000; ++i) {
        Bytes unit(1 + random() % 40);
        for (uint8_t& byte : unit)
            byte = (uint8_t)random();
        unit[0] = 0x67;
        Decoded got = ParseWhole(AnnexB({unit, H264Pps()}));
        EXPECT_TRUE(got.result == 0 || got.result == 1 || got.result == 7) << i;
        if (got.result == 0) {
            EXPECT_GE(got.width, 1) << i;
            EXPECT_LE(got.width, MaxPictureDimension) << i;
        }
    }
}

TEST(MiniParserH264Test, RefusesBadArguments)
{
    CMiniParserH264 parser;
    EXPECT_EQ(parser.Parse(nullptr, 5), E_INVALIDARG);
    EXPECT_EQ(parser.Parse(Baseline320x240.data(), -1), E_INVALIDARG);
    EXPECT_EQ(parser.Parse(nullptr, 0), 1);
    EXPECT_EQ(parser.Parse(Baseline320x240.data(), (int32_t)Baseline320x240.size()), 0);
}

TEST(MiniParserH264Test, KeepsOnlyTheTailThatMayHoldAStartCode)
{
    CMiniParserH264 parser;
    const Bytes noise = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(parser.Parse(noise.data(), (int32_t)noise.size()), 1);
    EXPECT_EQ(parser.Pending().Size, 4u) << "the pending bytes do not grow with the data seen";
    EXPECT_EQ(parser.Parse(Baseline320x240.data(), (int32_t)Baseline320x240.size()), 0);
    EXPECT_EQ(parser.Width, 320);
}

} // namespace
