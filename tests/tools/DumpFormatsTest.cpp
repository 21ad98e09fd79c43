/*
 * Checks the conversions that turn demuxed stream data into playable files: decoder records into
 * Annex B parameter sets, length-prefixed units into start codes, and AAC configurations into ADTS
 * headers, along with WAV headers. The first tests call each conversion alone and compare its
 * bytes with ffmpeg's output or with hand-made cases. The later ones build a StreamFormat, let
 * MakeStreamDumper pick a dumper for it and run Begin, the samples and End into a memory sink.
 * Refused input must also leave an error message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DumpFormats.h"
#include "support/TestData.h"

namespace {

using flvsource::Bytes;

// A media type's user data as the video description writes it: 32-bit size, label, record.
Bytes Box(const char* label, const Bytes& record)
{
    // The size counts its own 4 bytes and the 4 of the label, so a 2-byte record gives 10.
    uint32_t size = (uint32_t)record.size() + 8;
    Bytes box(8 + record.size());
    for (int i = 0; i < 4; ++i) {
        // Big-endian: the first byte takes the top 8 bits, so a size of 10 is stored as 0, 0, 0,
        // 10.
        box[i] = (uint8_t)(size >> (24 - 8 * i));
        box[4 + i] = (uint8_t)label[i];
    }
    std::copy(record.begin(), record.end(), box.begin() + 8);
    return box;
}

// Puts the first character in the lowest byte, so "avc1" becomes 0x31637661. The array parameter
// of 5 accepts just four characters and the terminating null; any other literal length does not
// compile.
constexpr uint32_t FourCC(const char (&c)[5])
{
    // The step through uint8_t keeps a character above 0x7F from being sign-extended over the
    // other bytes.
    return (uint32_t)(uint8_t)c[0] | (uint32_t)(uint8_t)c[1] << 8 | (uint32_t)(uint8_t)c[2] << 16 |
           (uint32_t)(uint8_t)c[3] << 24;
}

// The records were taken from MP4 files that ffmpeg wrote for the same encodes as the Annex B
// parameter sets beside them (tests/data/make-clips), which ffmpeg wrote with 4-byte start codes.
struct RecordCase {
    const char* label;
    const char* record;
    const char* annexB;
    const char* boxLabel;
    // Chooses the parser. It is separate from boxLabel because the label does not settle the
    // codec: one HEVC case sits in a box labelled avcC.
    bool hevc;
};
const RecordCase RecordCases[] = {
    {"AVC High 1920x1080", "avc_high_1920x1080.avcC", "avc_high_1920x1080.h264", "avcC", false},
    {"HEVC Main 1278x718, labelled avcC as the video description labels it", "hevc_main_1278x718.hvcC",
     "hevc_main_1278x718.hevc", "avcC", true},
    {"HEVC Main 1278x718, labelled hvcC", "hevc_main_1278x718.hvcC", "hevc_main_1278x718.hevc", "hvcC", true},
};

TEST(DumpFormatsTest, ParameterSetsOfRealRecordsEqualFfmpegsAnnexB)
{
    for (const RecordCase& c : RecordCases) {
        SCOPED_TRACE(c.label);
        Bytes box = Box(c.boxLabel, flvtest::ReadTestData(c.record));
        Bytes record;
        std::string error;
        // Undoes Box: the 8 header bytes go and the bare record remains for the parser.
        ASSERT_TRUE(flvsource::RecordFromBox(box, record, error)) << error;
        flvsource::ParameterSets sets;
        ASSERT_TRUE(c.hevc ? flvsource::HevcParameterSets(record, sets, error)
                           : flvsource::AvcParameterSets(record, sets, error))
            << error;
        EXPECT_EQ(sets.AnnexB, flvtest::ReadTestData(c.annexB));
        // The number of bytes in each unit's length prefix, which LengthPrefixedToAnnexB takes as
        // its lengthSize. The record stores it less one, so 3 there means 4 here.
        EXPECT_EQ(sets.LengthSize, 4u);
    }
}

TEST(DumpFormatsTest, TruncatedRecordsAreRefused)
{
    // Every cut inside the parameter sets leaves a unit incomplete; the AVC record's last four
    // bytes (the High profile's chroma and bit-depth fields) are not needed.
    struct Case {
        const char* label;
        const char* record;
        bool hevc;
        // Bytes at the end that the parser can do without. A cut that removes nothing else would
        // still parse, so such lengths are left out of the loop.
        size_t ignoredTail;
    } cases[] = {
        {"AVC", "avc_high_1920x1080.avcC", false, 4},
        {"HEVC", "hevc_main_1278x718.hvcC", true, 0},
    };
    for (const Case& c : cases) {
        Bytes full = flvtest::ReadTestData(c.record);
        // Guards the unsigned subtraction in the loop below, which would wrap to a huge bound if
        // the file were shorter than the tail.
        ASSERT_GT(full.size(), c.ignoredTail);
        // With a tail of 4, a record of 40 bytes would be cut to lengths 0 to 35; at 36 the
        // parameter sets would be whole again.
        for (size_t length = 0; length < full.size() - c.ignoredTail; ++length) {
            SCOPED_TRACE(std::string(c.label) + " cut to " + std::to_string(length) + " bytes");
            Bytes cut(full.begin(), full.begin() + (std::ptrdiff_t)length);
            flvsource::ParameterSets sets;
            std::string error;
            EXPECT_FALSE(c.hevc ? flvsource::HevcParameterSets(cut, sets, error)
                                : flvsource::AvcParameterSets(cut, sets, error));
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(DumpFormatsTest, BoxesThatDoNotFitTheirUserDataAreRefused)
{
    Bytes record = flvtest::ReadTestData("avc_high_1920x1080.avcC");
    Bytes longer = Box("avcC", record);
    // Byte 3 is the lowest byte of the big-endian size, so the box now claims one byte more than
    // it has.
    longer[3] = (uint8_t)(longer[3] + 1);
    // Has a full header, but its size of 4 would leave a record length of 4 - 8, below zero.
    Bytes tiny = {0, 0, 0, 4, 'a', 'v', 'c', 'C'};
    struct Case {
        const char* label;
        Bytes box;
    } cases[] = {
        {"no user data", {}},
        {"shorter than a box header", {0, 0, 0, 8, 'a', 'v', 'c'}},
        {"size one byte beyond the data", longer},
        {"size below the header's 8 bytes", tiny},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes out;
        std::string error;
        EXPECT_FALSE(flvsource::RecordFromBox(c.box, out, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(DumpFormatsTest, LengthPrefixedSamplesBecomeStartCodes)
{
    // Each prefix is replaced by a 4-byte start code whatever its own size, so the output can
    // grow: in the 1-byte case, 5 bytes with two units become 5 + 2 * 3 = 11. An empty unit still
    // yields its start code. In the case of a length cut short, the first unit is complete and
    // only 2 of the next 4 length bytes remain.
    struct Case {
        const char* label;
        Bytes sample;
        unsigned lengthSize;
        bool ok;
        Bytes annexB;
    } cases[] = {
        {"two units, 4-byte lengths", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06}, 4, true,
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06}},
        {"2-byte lengths", {0, 3, 0x41, 0x9A, 0x00}, 2, true, {0, 0, 0, 1, 0x41, 0x9A, 0x00}},
        {"1-byte lengths", {1, 0x09, 2, 0x41, 0x9A}, 1, true, {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x41, 0x9A}},
        {"an empty unit", {0, 0, 0, 0}, 4, true, {0, 0, 0, 1}},
        {"an empty sample", {}, 4, true, {}},
        {"a unit past the end", {0, 0, 0, 3, 0x65, 0x88}, 4, false, {}},
        {"a length cut short", {0, 0, 0, 1, 0x65, 0, 0}, 4, false, {}},
        {"lengths of 5 bytes", {0, 0, 0, 0, 1, 0x65}, 5, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes out;
        std::string error;
        EXPECT_EQ(flvsource::LengthPrefixedToAnnexB(c.sample, c.lengthSize, out, error), c.ok);
        // On failure only the message is checked; what out holds then is left open.
        if (c.ok)
            EXPECT_EQ(out, c.annexB);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(DumpFormatsTest, AudioSpecificConfigs)
{
    // The fields are packed from the top bit: 5 bits of object type, 4 of frequency index, 4 of
    // channels. 0x1388 is 00010 0111 0001 and so on, hence 2, 7, 1. Index 15 means that a 24-bit
    // rate follows: 44100 maps back to index 4, while 12345 has no index and is refused. Object
    // type 31 is an escape that adds 6 more bits to 32, here 32 + 0.
    struct Case {
        const char* label;
        Bytes asc;
        bool ok;
        // Expected values for accepted input; the refused cases fill them with zeros that are
        // never compared.
        unsigned objectType, frequencyIndex, channels;
    } cases[] = {
        // 0x1388 is what ffmpeg's AAC encoder writes for 22050 Hz mono; 0x1210 for 44100 Hz stereo.
        {"LC, 22050 Hz, mono", {0x13, 0x88}, true, 2, 7, 1},
        {"LC, 44100 Hz, stereo", {0x12, 0x10}, true, 2, 4, 2},
        {"LC, rate 44100 given explicitly", {0x17, 0x80, 0x56, 0x22, 0x10}, true, 2, 4, 2},
        {"HE-AAC signalled explicitly: the core LC at 24000 Hz", {0x2B, 0x11, 0x88, 0x00}, true, 2, 6, 2},
        {"escaped object type 32 (layer 1)", {0xF8, 0x02, 0x20}, true, 32, 1, 1},
        {"rate 12345 given explicitly", {0x17, 0x80, 0x18, 0x1C, 0x90}, false, 0, 0, 0},
        {"reserved frequency index 13", {0x16, 0x90}, false, 0, 0, 0},
        {"one byte", {0x12}, false, 0, 0, 0},
        {"empty", {}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        flvsource::AacConfig config;
        std::string error;
        // Fatal on a mismatch, because the fields below have no meaning if the parser refused
        // input that should pass.
        ASSERT_EQ(flvsource::ParseAudioSpecificConfig(c.asc, config, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(config.ObjectType, c.objectType);
        EXPECT_EQ(config.FrequencyIndex, c.frequencyIndex);
        EXPECT_EQ(config.ChannelConfiguration, c.channels);
    }
}

TEST(DumpFormatsTest, AdtsHeaders)
{
    // ADTS stores the object type less one in 2 bits, so types 1 to 4 fit, while 0 and 5 do not.
    // The frame length has 13 bits and includes the 7 header bytes, so the payload may be at most
    // 0x1FFF - 7 = 8184 bytes. For 318 bytes the length is 325: 325 >> 3 is 0x28, and the low
    // three bits, 5, moved up by 5 and joined with 0x1F give 0xBF.
    struct Case {
        const char* label;
        flvsource::AacConfig config;
        // The payload size without the header; AdtsHeader adds the 7 bytes itself.
        size_t frameSize;
        bool ok;
        Bytes header;
    } cases[] = {
        // The first header of ffmpeg's ADTS output (-f adts) for LC 22050 Hz mono, a 318-byte frame.
        {"as ffmpeg writes it", {2, 7, 1}, 318, true, {0xFF, 0xF1, 0x5C, 0x40, 0x28, 0xBF, 0xFC}},
        {"LC 44100 stereo, the longest frame", {2, 4, 2}, 0x1FFF - 7, true, {0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}},
        {"Main, 7.1 channels", {1, 3, 7}, 0, true, {0xFF, 0xF1, 0x0D, 0xC0, 0x00, 0xFF, 0xFC}},
        {"a frame too long", {2, 4, 2}, 0x1FFF - 6, false, {}},
        {"object type 5 has no profile", {5, 4, 2}, 100, false, {}},
        {"object type 0", {0, 4, 2}, 100, false, {}},
        {"channel configuration 0", {2, 4, 0}, 100, false, {}},
        {"frequency index 13", {2, 13, 2}, 100, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes out;
        std::string error;
        EXPECT_EQ(flvsource::AdtsHeader(c.config, c.frameSize, out, error), c.ok);
        if (c.ok)
            EXPECT_EQ(out, c.header);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(DumpFormatsTest, WavHeaderAsFfmpegWritesIt)
{
    // Arguments are channels, sample rate, bits per sample and data bytes. Two channels of 16 bits
    // make 4 bytes per sample frame, and 22050 * 4 = 88200 bytes per second, stored low byte first
    // as 0x88, 0x58, 0x01, 0.
    Bytes header = flvsource::WavHeader(2, 22050, 16, 1000);
    ASSERT_EQ(header.size(), 44u);
    // Bytes 12 to 35 of ffmpeg's WAV output for 22050 Hz stereo s16le: the "fmt " chunk.
    Bytes ffmpegFormatChunk = {'f', 'm', 't', ' ', 0x10, 0, 0, 0, 1, 0, 2, 0,
                               0x22, 0x56, 0, 0, 0x88, 0x58, 0x01, 0, 4, 0, 16, 0};
    EXPECT_EQ(Bytes(header.begin() + 12, header.begin() + 36), ffmpegFormatChunk);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 1000 = 1036, or 0x040C.
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 12), (Bytes{'R', 'I', 'F', 'F', 0x0C, 0x04, 0, 0, 'W', 'A', 'V', 'E'}));
    EXPECT_EQ(Bytes(header.begin() + 36, header.end()), (Bytes{'d', 'a', 't', 'a', 0xE8, 0x03, 0, 0}));
}

// Runs a dumper through its required order of Begin, samples and End. The bool of each pair is the
// key frame flag. The ASSERT macros need a void function and end only this helper, so after a
// failure the caller still goes on to compare the sink.
void DumpAll(flvsource::StreamDumper& dumper, flvsource::MemorySink& sink,
             const std::vector<std::pair<Bytes, bool>>& samples)
{
    std::string error;
    ASSERT_TRUE(dumper.Begin(sink, error)) << error;
    for (const auto& sample : samples)
        ASSERT_TRUE(dumper.Sample(sink, sample.first, sample.second, error)) << error;
    ASSERT_TRUE(dumper.End(sink, error)) << error;
}

TEST(DumpFormatsTest, AnnexBDumpPutsTheParameterSetsBeforeTheFirstAndEveryKeyFrame)
{
    flvsource::StreamFormat format;
    format.Video = true;
    format.Subtype = FourCC("avc1");
    // The dumper takes its parameter sets from this box, so a bad record makes MakeStreamDumper
    // fail before any sample is seen.
    format.UserData = Box("avcC", flvtest::ReadTestData("avc_high_1920x1080.avcC"));
    std::string error;
    auto dumper = flvsource::MakeStreamDumper(format, error);
    ASSERT_TRUE(dumper) << error;
    EXPECT_STREQ(dumper->Extension(), "h264");
    Bytes sets = flvtest::ReadTestData("avc_high_1920x1080.h264");
    flvsource::MemorySink sink;
    // A configuration packet (empty), an inter frame first, another, a key frame.
    DumpAll(*dumper, sink, {{{}, true}, {{0, 0, 0, 1, 0x41}, false}, {{0, 0, 0, 1, 0x01}, false}, {{0, 0, 0, 1, 0x65}, true}});
    // The empty sample writes nothing, though it is flagged as a key frame. The sets then precede
    // the inter frame because it is the first one written, the next inter frame gets none, and the
    // key frame gets them again so that decoding can start there. The samples already carry start
    // codes and pass through unchanged.
    Bytes expected = sets;
    expected.insert(expected.end(), {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01});
    expected.insert(expected.end(), sets.begin(), sets.end());
    expected.insert(expected.end(), {0, 0, 0, 1, 0x65});
    EXPECT_EQ(sink.Data, expected);
}

TEST(DumpFormatsTest, AdtsDumpFramesEveryRawFrame)
{
    flvsource::StreamFormat format;
    format.Subtype = FourCC("mp4a");
    // The same configuration as in the parser's first case: LC, 22050 Hz, mono.
    format.UserData = {0x13, 0x88};
    std::string error;
    auto dumper = flvsource::MakeStreamDumper(format, error);
    ASSERT_TRUE(dumper) << error;
    EXPECT_STREQ(dumper->Extension(), "aac");
    flvsource::MemorySink sink;
    DumpAll(*dumper, sink, {{{}, true}, {{0xDE, 0x02}, true}, {{0x21}, true}});
    // The empty sample yields no header. The frame lengths are 2 + 7 = 9 and 1 + 7 = 8, which put
    // 0x01, 0x3F and 0x01, 0x1F in the fifth and sixth header bytes.
    EXPECT_EQ(sink.Data, (Bytes{0xFF, 0xF1, 0x5C, 0x40, 0x01, 0x3F, 0xFC, 0xDE, 0x02,
                                0xFF, 0xF1, 0x5C, 0x40, 0x01, 0x1F, 0xFC, 0x21}));
}

TEST(DumpFormatsTest, WavDumpWritesTheSizesAtTheEndAndPadsAnOddLength)
{
    flvsource::StreamFormat format;
    // Subtype 1 is the wave format tag of PCM; audio formats are named by such a tag or by a
    // four-character code.
    format.Subtype = 1;
    format.Channels = 1;
    format.SamplesPerSecond = 11025;
    format.BitsPerSample = 8;
    std::string error;
    auto dumper = flvsource::MakeStreamDumper(format, error);
    ASSERT_TRUE(dumper) << error;
    EXPECT_STREQ(dumper->Extension(), "wav");
    flvsource::MemorySink sink;
    DumpAll(*dumper, sink, {{{0x80, 0x81}, true}, {{0x82}, true}});
    // The samples hold 2 + 1 = 3 bytes. The total is known only at the end, so the header in the
    // sink must by then carry the final sizes, as if it had been built with 3 from the start.
    Bytes expected = flvsource::WavHeader(1, 11025, 8, 3);
    // The last byte is the pad that brings the chunk to an even length. The data size stays 3.
    expected.insert(expected.end(), {0x80, 0x81, 0x82, 0x00});
    EXPECT_EQ(sink.Data, expected);
    EXPECT_EQ(sink.Data[4], 36 + 4);  // the RIFF size counts the pad byte
}

TEST(DumpFormatsTest, MpegAudioIsDumpedAsIs)
{
    // These streams carry their own frame headers, so no user data or channel layout is needed to
    // write them out.
    struct Case {
        const char* label;
        uint32_t subtype;
        const char* extension;
    } cases[] = {{"Layer III", 0x55, "mp3"}, {"Layers I and II", 0x50, "mp2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        flvsource::StreamFormat format;
        format.Subtype = c.subtype;
        std::string error;
        auto dumper = flvsource::MakeStreamDumper(format, error);
        ASSERT_TRUE(dumper) << error;
        EXPECT_STREQ(dumper->Extension(), c.extension);
        flvsource::MemorySink sink;
        DumpAll(*dumper, sink, {{{0xFF, 0xFB, 0x50}, true}, {{0xFF, 0xFB}, true}});
        // The packets are joined without parsing; the second holds only part of a frame header and
        // is still kept.
        EXPECT_EQ(sink.Data, (Bytes{0xFF, 0xFB, 0x50, 0xFF, 0xFB}));
    }
}

TEST(DumpFormatsTest, OtherCodecsAreRefusedWithAMessage)
{
    struct Case {
        const char* label;
        bool video;
        uint32_t subtype;
        Bytes userData;
        // Part of the expected error text, looked up anywhere in the message. A subtype made of
        // characters is shown as text, a small wave format tag as eight hex digits.
        const char* message;
    } cases[] = {
        {"Sorenson H.263", true, FourCC("S263"), {}, "video of subtype S263 cannot be dumped"},
        {"Screen video", true, FourCC("FSV1"), {}, "video of subtype FSV1 cannot be dumped"},
        {"Screen video 2", true, FourCC("FSV2"), {}, "video of subtype FSV2 cannot be dumped"},
        {"VP6", true, FourCC("VP6F"), {}, "video of subtype VP6F cannot be dumped"},
        {"Nellymoser", false, FourCC("NELL"), {}, "audio of subtype NELL cannot be dumped"},
        {"Speex", false, FourCC("spex"), {}, "audio of subtype spex cannot be dumped"},
        {"a wave format tag", false, 0x0002, {}, "audio of subtype 0x00000002 cannot be dumped"},
        {"AVC without a sequence header", true, FourCC("avc1"), {}, "no decoder configuration record"},
        {"AAC with an empty configuration", false, FourCC("mp4a"), {}, "too short"},
        {"AAC LD, which ADTS cannot carry", false, FourCC("mp4a"), {0xBA, 0x10}, "no ADTS profile"},
        {"PCM of 24 bits", false, 1, {}, "has no WAV form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        flvsource::StreamFormat format;
        format.Video = c.video;
        format.Subtype = c.subtype;
        format.UserData = c.userData;
        // These values are set in every case, but it is the PCM one that is refused for them: 24
        // bits per sample. The AAC LD case fails on its configuration instead, where 0xBA starts
        // with 10111, object type 23, far beyond the four that ADTS can express.
        format.Channels = 2;
        format.SamplesPerSecond = 44100;
        format.BitsPerSample = 24;
        std::string error;
        // Refusal shows as an empty result from MakeStreamDumper, so a caller learns of an
        // unsupported format before it opens or writes any output.
        EXPECT_FALSE(flvsource::MakeStreamDumper(format, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

} // namespace
