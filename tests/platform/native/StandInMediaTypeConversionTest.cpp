// The stand-in's conversion of DirectShow records beyond what the Windows run can check: the
// attributes the platform documents for each field, which the Wine build used there leaves out
// (subtype, frame rate, bit rate, user data, format type, temporal compression), and the
// refusal of malformed format blocks, which Wine reads past or crashes on.
#include <gtest/gtest.h>

#include <vector>

#include "platform.h"

namespace {

// Builds DirectShow AM_MEDIA_TYPE records by hand, converts them with
// MFInitMediaTypeFromAMMediaType and reads the resulting attributes back. VideoInfo makes a format
// block, Record wraps a block in a record, and the fixture supplies a new media type for each
// test. A record only points into its block, so the block must stay alive and keep its size until
// the conversion is done. The last test needs no record and calls the frame rate function
// directly.
constexpr GUID SubtypeH264 = {0x34363248, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The first field has the same value as the wFormatTag in the wave formats below.
constexpr GUID SubtypeAac = {0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

class StandInMediaTypeConversionTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so the tests use Type
    // without checking it.
    void SetUp() override { ASSERT_EQ(MFCreateMediaType(&Type), S_OK); }
    void TearDown() override { SafeRelease(&Type); }

    // A null value pointer asks only whether the key exists, whatever type its value has.
    bool Has(REFGUID key) { return SUCCEEDED(Type->GetItem(key, nullptr)); }

    // Returns an empty vector when the attribute is missing as well as when it is empty, so a
    // comparison with no bytes accepts either.
    std::vector<UINT8> UserData()
    {
        UINT32 size = 0;
        if (FAILED(Type->GetBlobSize(MF_MT_USER_DATA, &size)))
            return {};
        std::vector<UINT8> bytes(size);
        EXPECT_EQ(Type->GetBlob(MF_MT_USER_DATA, bytes.data(), size, &size), S_OK);
        return bytes;
    }

    IMFMediaType* Type = nullptr;
};

// Lays out a VIDEOINFOHEADER followed directly by the extra bytes. The vector starts zeroed, so
// fields not set here, such as the bit error rate, are 0. biSize counts only the bitmap header, so
// the extra bytes can be found only from the total block size.
std::vector<BYTE> VideoInfo(const std::vector<BYTE>& extra, LONGLONG frameDuration, DWORD compression = 0x34363248)
{
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + extra.size());
    VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    info->dwBitRate = 2500000;
    info->AvgTimePerFrame = frameDuration;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 1280;
    info->bmiHeader.biHeight = 720;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = compression;
    for (size_t i = 0; i < extra.size(); ++i)
        block[sizeof(VIDEOINFOHEADER) + i] = extra[i];
    return block;
}

// Stores a pointer to the caller's block, not a copy, which is why the block is taken by non-const
// reference. The sample size and the fixed-size flag are defaults that a test may overwrite
// afterwards.
AM_MEDIA_TYPE Record(REFGUID major, REFGUID subtype, REFGUID format, std::vector<BYTE>& block, BOOL temporal)
{
    AM_MEDIA_TYPE record = {};
    record.majortype = major;
    record.subtype = subtype;
    record.bFixedSizeSamples = FALSE;
    record.bTemporalCompression = temporal;
    record.lSampleSize = 1;
    record.formattype = format;
    record.cbFormat = (ULONG)block.size();
    record.pbFormat = block.data();
    return record;
}

TEST_F(StandInMediaTypeConversionTest, VideoInfoFieldsBecomeTheirDocumentedAttributes)
{
    // Frame durations are in units of 100 nanoseconds. 10000000 / 400000 gives 25 frames a second,
    // and 10000000 / 333667 is about 29.97, which is expected as the exact ratio 30000/1001.
    const struct {
        const char* Label;
        std::vector<BYTE> Extra;
        LONGLONG FrameDuration;
        UINT32 Numerator, Denominator; // 0/0: no frame rate
    } cases[] = {
        {"no extra bytes, 25 frames a second", {}, 400000, 25, 1},
        {"an AVC configuration after the header", {0x01, 0x64, 0x00, 0x1F, 0xFF}, 333667, 30000, 1001},
        {"no frame duration", {0x42}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> block = VideoInfo(c.Extra, c.FrameDuration);
        AM_MEDIA_TYPE record = Record(MEDIATYPE_Video, SubtypeH264, FORMAT_VideoInfo, block, TRUE);
        // All rows convert into the same media type, so leftovers would show: the third row
        // expects no frame rate right after the second has set one.
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), S_OK) << c.Label;
        GUID subtype = GUID_NULL, format = GUID_NULL;
        EXPECT_EQ(Type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_TRUE(IsEqualGUID(subtype, SubtypeH264)) << c.Label;
        EXPECT_EQ(Type->GetGUID(MF_MT_AM_FORMAT_TYPE, &format), S_OK);
        EXPECT_TRUE(IsEqualGUID(format, FORMAT_VideoInfo)) << c.Label;
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_AVG_BITRATE, 0), 2500000u) << c.Label;
        EXPECT_FALSE(Has(MF_MT_AVG_BIT_ERROR_RATE)) << "a zero error rate is left out";
        // The default of 7 tells a stored 0 from a missing attribute.
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_ALL_SAMPLES_INDEPENDENT, 7), 0u) << "temporal compression";
        BOOL compressed = FALSE;
        EXPECT_EQ(Type->IsCompressedFormat(&compressed), S_OK);
        EXPECT_TRUE(compressed) << c.Label;
        UINT32 numerator = 0, denominator = 0;
        // A zero numerator marks the row that expects the attribute to be absent, not stored as
        // 0/0.
        if (c.Numerator) {
            EXPECT_EQ(MFGetAttributeRatio(Type, MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
            EXPECT_EQ(numerator, c.Numerator) << c.Label;
            EXPECT_EQ(denominator, c.Denominator) << c.Label;
        } else {
            EXPECT_FALSE(Has(MF_MT_FRAME_RATE)) << c.Label;
        }
        EXPECT_EQ(UserData(), c.Extra) << c.Label;
    }
}

TEST_F(StandInMediaTypeConversionTest, AColourTableIsNotUserData)
{
    // 8-bit RGB with two palette entries (8 bytes) and then two bytes of user data.
    std::vector<BYTE> extra = {1, 2, 3, 0, 4, 5, 6, 0, 0xEE, 0xFF};
    // Compression 0 is uncompressed RGB, the case in which a palette follows the header.
    std::vector<BYTE> block = VideoInfo(extra, 400000, 0);
    VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    info->bmiHeader.biBitCount = 8;
    // Two entries of four bytes take the first 8 of the 10 extra bytes, leaving 0xEE and 0xFF as
    // user data.
    info->bmiHeader.biClrUsed = 2;
    AM_MEDIA_TYPE record = Record(MEDIATYPE_Video, SubtypeH264, FORMAT_VideoInfo, block, FALSE);
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), S_OK);
    EXPECT_EQ(UserData(), (std::vector<UINT8>{0xEE, 0xFF}));
    // This record has no temporal compression, so the attribute is 1; the default of 0 would
    // reveal a missing one.
    EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
}

TEST_F(StandInMediaTypeConversionTest, WaveFormatRecordsKeepTheRecordsOwnFields)
{
    const struct {
        const char* Label;
        WORD ExtraBytes;
        BOOL Fixed;
        ULONG SampleSize;
    } cases[] = {
        {"cbSize 0", 0, TRUE, 1},
        {"cbSize 2", 2, FALSE, 1},
    };
    for (const auto& c : cases) {
        // WAVEFORMATEX is 18 bytes long, so indexes 18 and 19 below are the first two after it.
        std::vector<BYTE> block(sizeof(WAVEFORMATEX) + c.ExtraBytes);
        WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
        format->wFormatTag = 0x00FF;
        format->nChannels = 2;
        format->nSamplesPerSec = 48000;
        format->nAvgBytesPerSec = 12000;
        format->nBlockAlign = 1;
        format->wBitsPerSample = 16;
        // Has to match the bytes really appended, since a larger count is refused as malformed.
        format->cbSize = c.ExtraBytes;
        if (c.ExtraBytes) {
            block[18] = 0x11;
            block[19] = 0x90;
        }
        AM_MEDIA_TYPE record = Record(MEDIATYPE_Audio, SubtypeAac, FORMAT_WaveFormatEx, block, FALSE);
        // Replaces the defaults from Record, so that the two rows differ in the fixed-size flag.
        record.bFixedSizeSamples = c.Fixed;
        record.lSampleSize = c.SampleSize;
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), S_OK) << c.Label;
        GUID major = GUID_NULL, format_type = GUID_NULL;
        EXPECT_EQ(Type->GetMajorType(&major), S_OK);
        EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio));
        EXPECT_EQ(Type->GetGUID(MF_MT_AM_FORMAT_TYPE, &format_type), S_OK);
        EXPECT_TRUE(IsEqualGUID(format_type, FORMAT_WaveFormatEx)) << c.Label;
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 48000u);
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_AUDIO_NUM_CHANNELS, 0), 2u);
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u) << c.Label;
        // A false flag is expected to leave the attribute out, not to store it as 0.
        EXPECT_EQ(Has(MF_MT_FIXED_SIZE_SAMPLES), c.Fixed != FALSE) << c.Label;
        EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_SAMPLE_SIZE, 0), c.SampleSize) << c.Label;
        EXPECT_EQ(UserData().size(), (size_t)c.ExtraBytes) << c.Label;
    }
}

// Each row declares a size too small for what its format needs. The wave format of full size still
// fails, because its cbSize promises four bytes more: 18 are given and 22 would be needed.
TEST_F(StandInMediaTypeConversionTest, FormatBlocksTooShortForTheirHeaderAreRefused)
{
    std::vector<BYTE> video = VideoInfo({}, 400000);
    std::vector<BYTE> audio(sizeof(WAVEFORMATEX));
    reinterpret_cast<WAVEFORMATEX*>(audio.data())->cbSize = 4; // four bytes that are not there
    const struct {
        const char* Label;
        GUID Major, Format;
        std::vector<BYTE>* Block;
        ULONG Size;
        bool NoBlock;
    } cases[] = {
        {"a video info one byte short", MEDIATYPE_Video, FORMAT_VideoInfo, &video, sizeof(VIDEOINFOHEADER) - 1, false},
        {"a video info without its block", MEDIATYPE_Video, FORMAT_VideoInfo, &video, 0, true},
        {"a wave format one byte short", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &audio, sizeof(WAVEFORMATEX) - 1,
         false},
        {"a wave format whose extra bytes are missing", MEDIATYPE_Audio, FORMAT_WaveFormatEx, &audio,
         sizeof(WAVEFORMATEX), false},
    };
    for (const auto& c : cases) {
        AM_MEDIA_TYPE record = Record(c.Major, GUID_NULL, c.Format, *c.Block, FALSE);
        // Only the declared size is cut, while the vector behind it keeps its full length. The
        // conversion has to judge by cbFormat.
        record.cbFormat = c.Size;
        if (c.NoBlock)
            record.pbFormat = nullptr;
        EXPECT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), MF_E_INVALIDMEDIATYPE) << c.Label;
    }
    EXPECT_EQ(MFInitMediaTypeFromAMMediaType(Type, nullptr), E_POINTER);
}

TEST_F(StandInMediaTypeConversionTest, ConversionReplacesWhatTheTypeHeld)
{
    // An audio attribute that no video conversion would write, so finding it afterwards would mean
    // the old contents were kept.
    ASSERT_EQ(Type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 6), S_OK);
    std::vector<BYTE> block = VideoInfo({}, 400000);
    AM_MEDIA_TYPE record = Record(MEDIATYPE_Video, SubtypeH264, FORMAT_VideoInfo, block, TRUE);
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), S_OK);
    EXPECT_FALSE(Has(MF_MT_AUDIO_NUM_CHANNELS));
}

TEST(StandInFrameRateTest, VeryLongFramesKeepTheRatesOrderOfMagnitude)
{
    UINT32 numerator = 0, denominator = 0;
    // A duration of zero succeeds with 0/0 and is not treated as an error.
    ASSERT_EQ(MFAverageTimePerFrameToFrameRate(0, &numerator, &denominator), S_OK);
    EXPECT_EQ(numerator, 0u);
    EXPECT_EQ(denominator, 0u);
    // About 2.0e13 units, or some 23 days for one frame. This does not fit in the 32-bit
    // denominator, so the ratio has to be scaled down.
    ASSERT_EQ(MFAverageTimePerFrameToFrameRate(0x123456789ABCull, &numerator, &denominator), S_OK);
    ASSERT_NE(denominator, 0u);
    double rate = (double)numerator / denominator, expected = 1e7 / (double)0x123456789ABCull;
    // Scaling loses some precision, so the quotient of the two rates is checked to within one
    // percent. Comparing the rates themselves with that tolerance would accept nearly anything, as
    // they are around 5e-7.
    EXPECT_NEAR(rate / expected, 1.0, 0.01);
}

} // namespace
