#include <gtest/gtest.h>

#include "bitstream/StreamBitReader.h"
#include "readers/StreamReader.h"
#include "support/TestByteStream.h"

namespace {

using flvtest::TestByteStream;

struct ReaderOver {
    explicit ReaderOver(std::vector<uint8_t> bytes) : Stream(new TestByteStream(std::move(bytes)))
    {
        Reader = new StreamReader(Stream);
    }
    ~ReaderOver()
    {
        Reader->Release();
        Stream->Release();
    }
    TestByteStream* Stream;
    StreamReader* Reader;
};

TEST(StreamBitReaderTest, ReadsFieldsAcrossByteBoundariesAndStopsAtTheWindow)
{
    ReaderOver over({0x00, 0xA1, 0xB2, 0xC3, 0xFF});
    StreamBitReader bits;
    ASSERT_EQ(bits.Init(over.Reader, 1, 3), S_OK);
    uint32_t value = 0;
    ASSERT_EQ(bits.ReadBits(4, &value), 0);
    EXPECT_EQ(value, 0xAu);
    ASSERT_EQ(bits.ReadBits(12, &value), 0);
    EXPECT_EQ(value, 0x1B2u);
    ASSERT_EQ(bits.ReadBits(8, &value), 0);
    EXPECT_EQ(value, 0xC3u);
    value = 77;
    EXPECT_EQ(bits.ReadBits(1, &value), 3) << "the byte after the window is not part of it";
    EXPECT_EQ(value, 77u);
}

TEST(StreamBitReaderTest, MixesBitsAndBytesFromCacheAndFile)
{
    ReaderOver over({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    StreamBitReader bits;
    ASSERT_EQ(bits.Init(over.Reader, 0, 10), S_OK);
    uint32_t value = 0;
    ASSERT_EQ(bits.ReadBits(8, &value), 0);
    EXPECT_EQ(value, 0u);
    uint8_t rest[9] = {};
    ASSERT_EQ(bits.ReadBytes(9, rest), 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rest[i], i + 1) << i;
    EXPECT_EQ(over.Stream->ReadCalls(), 1u) << "the fetch of four and the read of six from one read-ahead";
    EXPECT_EQ(bits.ReadBytes(1, rest), 3);
}

TEST(StreamBitReaderTest, ReadsAWhole32BitField)
{
    ReaderOver over({0xDE, 0xAD, 0xBE, 0xEF, 0x80});
    StreamBitReader bits;
    ASSERT_EQ(bits.Init(over.Reader, 0, 5), S_OK);
    uint32_t value = 0;
    ASSERT_EQ(bits.ReadBits(1, &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(bits.ReadBits(32, &value), 0);
    EXPECT_EQ(value, 0xBD5B7DDFu);
}

TEST(StreamBitReaderTest, PassesReaderResultsOnAndRefusesBadWindows)
{
    ReaderOver over({1, 2, 3});
    StreamBitReader bits;
    EXPECT_EQ(bits.Init(nullptr, 0, 3), E_POINTER);
    EXPECT_EQ(bits.Init(over.Reader, 0, -1), E_INVALIDARG);
    // A window that claims more than the file holds: the short read's S_FALSE comes up unchanged.
    ASSERT_EQ(bits.Init(over.Reader, 0, 8), S_OK);
    uint32_t value = 0;
    EXPECT_EQ(bits.ReadBits(8, &value), S_FALSE);

    over.Stream->FailReadAt(over.Stream->ReadCalls() + 1, E_ACCESSDENIED);
    ASSERT_EQ(bits.Init(over.Reader, 0, 3), S_OK);
    EXPECT_EQ(bits.ReadBits(8, &value), E_ACCESSDENIED);
}

} // namespace
