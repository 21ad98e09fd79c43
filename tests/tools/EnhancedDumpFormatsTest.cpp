// The dump forms of the codecs only enhanced FLV carries, byte for byte: IVF, Ogg Opus, FLAC.
#include <gtest/gtest.h>

#include "EnhancedDumpFormats.h"

namespace {

using namespace flvsource;

uint32_t Little32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
uint64_t Little64(const Bytes& b, size_t at) { return Little32(b, at) | (uint64_t)Little32(b, at + 4) << 32; }

const Bytes OpusHead = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 0x01, 0x02, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0};

TEST(EnhancedDumpFormatsTest, OggCrcOfAPageLibopusWrote)
{
    // The first page of an Ogg Opus file of Debian's ffmpeg: its CRC field holds f9 2a 18 48.
    Bytes page = {0x4f, 0x67, 0x67, 0x53, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0xb1,
                  0xc3, 0x3b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x13};
    page.insert(page.end(), OpusHead.begin(), OpusHead.end());
    EXPECT_EQ(OggCrc(page.data(), page.size()), 0x48182af9u);
}

TEST(EnhancedDumpFormatsTest, OpusPacketDurationsFromTheTocByte)
{
    struct {
        Bytes Packet;
        unsigned Samples;
    } const cases[] = {
        {{0xFC}, 960},            // CELT 20 ms, one frame: what libopus writes by default
        {{0xFD}, 1920},           // two frames of 20 ms
        {{0x03 | (16 << 3), 0x03}, 360}, // CELT 2.5 ms, code 3 with three frames
        {{0x00}, 480},            // SILK 10 ms
        {{0x1B, 0x02}, 2880 * 2}, // SILK 60 ms, code 3 with two frames
        {{0x19}, 2880 * 2},       // SILK 60 ms, code 1: two frames
        {{0x60}, 480},            // hybrid 10 ms
        {{0x03}, 0},              // code 3 without its frame count
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpusPacketSamples(c.Packet), c.Samples) << (c.Packet.empty() ? -1 : (int)c.Packet[0]);
}

TEST(EnhancedDumpFormatsTest, OggOpusPagesCarryTheHeadersAndEndTheStream)
{
    StreamFormat format;
    format.Subtype = 0x704F;
    format.UserData = OpusHead;
    std::string error;
    std::unique_ptr<StreamDumper> dumper = MakeEnhancedDumper(format, error);
    ASSERT_TRUE(dumper) << error;
    MemorySink sink;
    ASSERT_TRUE(dumper->Begin(sink, error));
    ASSERT_TRUE(dumper->Sample(sink, {0xFC, 1, 2, 3}, true, error));
    ASSERT_TRUE(dumper->Sample(sink, {}, false, error)) << "an empty sample is passed over";
    ASSERT_TRUE(dumper->Sample(sink, {0xFD, 4}, true, error));
    ASSERT_TRUE(dumper->End(sink, error));
    // Pages: identification header, comment header, two packets; the last one ends the stream.
    struct Page {
        uint8_t Flags;
        uint64_t Granule;
        uint32_t Sequence;
        Bytes Body;
    };
    std::vector<Page> pages;
    for (size_t at = 0; at < sink.Data.size();) {
        ASSERT_EQ(Bytes(sink.Data.begin() + at, sink.Data.begin() + at + 4), (Bytes{'O', 'g', 'g', 'S'}));
        const size_t segments = sink.Data[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += sink.Data[at + 27 + i];
        const size_t size = 27 + segments + body;
        Bytes raw(sink.Data.begin() + at, sink.Data.begin() + at + size);
        const uint32_t crc = Little32(raw, 22);
        std::fill(raw.begin() + 22, raw.begin() + 26, 0);
        EXPECT_EQ(OggCrc(raw.data(), raw.size()), crc) << "page " << pages.size();
        pages.push_back({raw[5], Little64(raw, 6), Little32(raw, 18), Bytes(raw.end() - body, raw.end())});
        at += size;
    }
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].Flags, 0x02);
    EXPECT_EQ(pages[0].Body, OpusHead);
    EXPECT_EQ(Bytes(pages[1].Body.begin(), pages[1].Body.begin() + 8), (Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}));
    EXPECT_EQ(pages[2].Granule, 960u);
    EXPECT_EQ(pages[2].Body, (Bytes{0xFC, 1, 2, 3}));
    EXPECT_EQ(pages[3].Flags, 0x04);
    EXPECT_EQ(pages[3].Granule, 960u + 1920u);
    for (uint32_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].Sequence, i);
}

TEST(EnhancedDumpFormatsTest, IvfHeaderAndFramesAndTheAv1SequenceHeaderInFront)
{
    StreamFormat format;
    format.Video = true;
    format.Subtype = 0x31305641; // 'AV01'
    format.Width = 176;
    format.Height = 144;
    format.UserData = {0x81, 0x00, 0x0c, 0x00, 0x0a, 0x01, 0x00};
    std::string error;
    std::unique_ptr<StreamDumper> dumper = MakeEnhancedDumper(format, error);
    ASSERT_TRUE(dumper) << error;
    EXPECT_STREQ(dumper->Extension(), "ivf");
    MemorySink sink;
    ASSERT_TRUE(dumper->Begin(sink, error));
    ASSERT_TRUE(dumper->Sample(sink, {0x12, 0x00, 0x32, 0x01, 0xAA}, true, error));
    ASSERT_TRUE(dumper->Sample(sink, {0x32, 0x01, 0xBB}, false, error));
    ASSERT_TRUE(dumper->End(sink, error));
    const Bytes& out = sink.Data;
    ASSERT_EQ(out.size(), 32u + 12 + 8 + 12 + 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{'D', 'K', 'I', 'F'}));
    EXPECT_EQ(Little32(out, 8), 0x31305641u);
    EXPECT_EQ(out[12] | out[13] << 8, 176);
    EXPECT_EQ(out[14] | out[15] << 8, 144);
    EXPECT_EQ(Little32(out, 24), 2u) << "the frame count, written at the end";
    EXPECT_EQ(Little32(out, 32), 8u) << "the configuration's OBUs before the first frame";
    EXPECT_EQ(Bytes(out.begin() + 44, out.begin() + 52), (Bytes{0x0a, 0x01, 0x00, 0x12, 0x00, 0x32, 0x01, 0xAA}));
    EXPECT_EQ(Little64(out, 56), 1u);
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{0x32, 0x01, 0xBB}));
}

TEST(EnhancedDumpFormatsTest, FlacFileAndRefusedConfigurations)
{
    StreamFormat flac;
    flac.Subtype = 0xF1AC;
    flac.UserData.assign(34, 0x11);
    std::string error;
    std::unique_ptr<StreamDumper> dumper = MakeEnhancedDumper(flac, error);
    ASSERT_TRUE(dumper) << error;
    MemorySink sink;
    ASSERT_TRUE(dumper->Begin(sink, error));
    ASSERT_TRUE(dumper->Sample(sink, {0xFF, 0xF8, 1}, true, error));
    ASSERT_TRUE(dumper->End(sink, error));
    ASSERT_EQ(sink.Data.size(), 8u + 34 + 3);
    EXPECT_EQ(Bytes(sink.Data.begin(), sink.Data.begin() + 8), (Bytes{'f', 'L', 'a', 'C', 0x80, 0, 0, 34}));

    flac.UserData.resize(33);
    EXPECT_FALSE(MakeEnhancedDumper(flac, error));
    EXPECT_NE(error.find("STREAMINFO"), std::string::npos);
    StreamFormat opus;
    opus.Subtype = 0x704F;
    error.clear();
    EXPECT_FALSE(MakeEnhancedDumper(opus, error));
    EXPECT_NE(error.find("identification header"), std::string::npos);
    StreamFormat other;
    other.Subtype = 0x55;
    error.clear();
    EXPECT_FALSE(MakeEnhancedDumper(other, error));
    EXPECT_TRUE(error.empty()) << "not an enhanced codec: the other forms decide";
}

} // namespace
