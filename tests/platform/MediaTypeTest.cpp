// Media types and their conversion from the DirectShow records, as far as the stand-in and the
// platform's own conversion agree (the stand-in's further documented attributes are checked in
// native/StandInMediaTypeConversionTest.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform.h"

namespace {

// The first field equals MAKEFOURCC('H', '2', '6', '4'), the compression code that VideoInfo
// writes.
constexpr GUID SubtypeH264 = {0x34363248, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// In this subtype and the next, the first field is the wave format tag, 0x00FF and 0x0055, as used
// by the wave format cases below; the other fields are the same in all three.
constexpr GUID SubtypeAac = {0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID SubtypeMp3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Type is the media type under test, made anew for each test. Types from NewType are separate, and
// the test that asks for them has to release them.
class MediaTypeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFCreateMediaType(&Type), S_OK); }
    void TearDown() override { SafeRelease(&Type); }

    // Reads an attribute that must be present. The start value equals none of the numbers the
    // tests expect, so a read that writes nothing also fails the caller's comparison.
    UINT32 Uint32(REFGUID key)
    {
        UINT32 value = 0xDEADu;
        EXPECT_EQ(Type->GetUINT32(key, &value), S_OK);
        return value;
    }

    // Returns a type with one reference, which the caller owns. Its two GUIDs are the least that
    // IsEqual needs here to tell the cases apart.
    IMFMediaType* NewType(REFGUID major, REFGUID subtype)
    {
        IMFMediaType* type = nullptr;
        EXPECT_EQ(MFCreateMediaType(&type), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, major), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, subtype), S_OK);
        return type;
    }

    IMFMediaType* Type = nullptr;
};

// A VIDEOINFOHEADER for 640x480 H.264 at 25 frames a second, followed by extraBytes bytes.
std::vector<BYTE> VideoInfo(size_t extraBytes, LONG height = 480)
{
    // The vector starts zeroed, so header fields that are not set below are 0.
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + extraBytes);
    VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    info->rcSource = {0, 0, 640, 480};
    info->dwBitRate = 1000000;
    // The unit is 100 nanoseconds: 400000 of them are 40 ms, which is 25 frames a second.
    info->AvgTimePerFrame = 400000;
    // Stays at the plain header size even when extra bytes follow; only the length of the whole
    // block tells that they are there.
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 640;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
    // The extra bytes count up from 0xA0, so six of them run from 0xA0 to 0xA5.
    for (size_t i = 0; i < extraBytes; ++i)
        block[sizeof(VIDEOINFOHEADER) + i] = (BYTE)(0xA0 + i);
    return block;
}

// The record points into block and does not copy it. The block must outlive the record and must
// not be resized while the record is in use.
AM_MEDIA_TYPE VideoRecord(std::vector<BYTE>& block, BOOL fixedSize, ULONG sampleSize)
{
    AM_MEDIA_TYPE record = {};
    record.majortype = MEDIATYPE_Video;
    record.subtype = SubtypeH264;
    record.bFixedSizeSamples = fixedSize;
    record.bTemporalCompression = TRUE;
    record.lSampleSize = sampleSize;
    record.formattype = FORMAT_VideoInfo;
    record.cbFormat = (ULONG)block.size();
    record.pbFormat = block.data();
    return record;
}

TEST_F(MediaTypeTest, MajorTypeComesFromItsAttribute)
{
    GUID major;
    EXPECT_EQ(Type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    ASSERT_EQ(Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), S_OK);
    EXPECT_EQ(Type->GetMajorType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio));
    IMFAttributes* attributes = nullptr;
    EXPECT_EQ(Type->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    SafeRelease(&attributes);
}

// Compares one reference type with a variation of it for each case. A flag that is set means that
// this aspect is equal, so each row starts from all four flags and takes away those that its
// difference must clear.
TEST_F(MediaTypeTest, IsEqualSaysHowTwoTypesDiffer)
{
    const BYTE userData[] = {1, 2};
    const DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    IMFMediaType* reference = NewType(MFMediaType_Video, SubtypeH264);
    ASSERT_EQ(reference->SetUINT32(MF_MT_SAMPLE_SIZE, 1), S_OK);
    // A different subtype or major type clears two flags, its own and the one for format data.
    // User data has a flag of its own, so having it on one side only leaves the format data flag
    // set.
    const struct {
        const char* Label;
        GUID Major, Subtype;
        // Leaving the attribute out still counts as equal, although the reference has it. A
        // different value, 7 against the reference's 1, clears the format data flag.
        UINT32 SampleSize; // 0: not set
        bool UserData;
        DWORD Flags;
    } cases[] = {
        {"identical", MFMediaType_Video, SubtypeH264, 1, false, all},
        {"another subtype", MFMediaType_Video, SubtypeMp3, 1, false, all & ~MF_MEDIATYPE_EQUAL_FORMAT_TYPES &
                                                                         ~MF_MEDIATYPE_EQUAL_FORMAT_DATA},
        {"another major type", MFMediaType_Audio, SubtypeH264, 1, false,
         all & ~MF_MEDIATYPE_EQUAL_MAJOR_TYPES & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA},
        {"fewer attributes", MFMediaType_Video, SubtypeH264, 0, false, all},
        {"a different value", MFMediaType_Video, SubtypeH264, 7, false, all & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA},
        {"user data on one side", MFMediaType_Video, SubtypeH264, 1, true,
         all & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
    };
    for (const auto& c : cases) {
        IMFMediaType* other = NewType(c.Major, c.Subtype);
        if (c.SampleSize) {
            ASSERT_EQ(other->SetUINT32(MF_MT_SAMPLE_SIZE, c.SampleSize), S_OK);
        }
        if (c.UserData) {
            ASSERT_EQ(other->SetBlob(MF_MT_USER_DATA, userData, sizeof(userData)), S_OK);
        }
        DWORD flags = 0;
        // S_FALSE is a success code too, so the result is compared exactly; SUCCEEDED would not
        // tell equal types from different ones.
        EXPECT_EQ(reference->IsEqual(other, &flags), c.Flags == all ? S_OK : S_FALSE) << c.Label;
        EXPECT_EQ(flags, c.Flags) << c.Label;
        other->Release();
    }
    reference->Release();
}

// Converts three DirectShow video records and checks that frame size, pixel shape, interlacing and
// sample size come out right whatever follows the header.
TEST_F(MediaTypeTest, VideoInfoWithAndWithoutExtraBytesGivesTheFrameAndSampleAttributes)
{
    const struct {
        const char* Label;
        size_t ExtraBytes;
        BOOL FixedSize;
        // Must be passed on whether or not the samples have a fixed size. The 921600 of the last
        // case is 640 * 480 * 3, a whole 24-bit picture.
        ULONG SampleSize;
        // A negative height marks a top-down picture. It says how the rows are ordered, so the
        // frame size must still be 480 for -480.
        LONG Height;
    } cases[] = {
        {"no extra bytes, variable-size samples", 0, FALSE, 1, 480},
        {"6 extra bytes, fixed-size samples", 6, TRUE, 5000, 480},
        {"top-down picture", 0, TRUE, 921600, -480},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> block = VideoInfo(c.ExtraBytes, c.Height);
        AM_MEDIA_TYPE record = VideoRecord(block, c.FixedSize, c.SampleSize);
        // The cases share one Type. Emptying it first makes sure that what is found below was set
        // by the conversion of this case.
        ASSERT_EQ(Type->DeleteAllItems(), S_OK);
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), S_OK) << c.Label;
        GUID major = GUID_NULL;
        EXPECT_EQ(Type->GetMajorType(&major), S_OK);
        EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video)) << c.Label;
        UINT32 width = 0, height = 0;
        EXPECT_EQ(MFGetAttributeSize(Type, MF_MT_FRAME_SIZE, &width, &height), S_OK);
        EXPECT_EQ(width, 640u) << c.Label;
        EXPECT_EQ(height, 480u) << c.Label;
        UINT32 numerator = 0, denominator = 0;
        // VIDEOINFOHEADER has no fields for aspect ratio or interlacing, so square pixels and
        // progressive frames are values that the conversion has to supply.
        EXPECT_EQ(MFGetAttributeRatio(Type, MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator), S_OK);
        EXPECT_EQ(numerator, 1u);
        EXPECT_EQ(denominator, 1u);
        EXPECT_EQ(Uint32(MF_MT_INTERLACE_MODE), (UINT32)MFVideoInterlace_Progressive) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_SAMPLE_SIZE), c.SampleSize) << c.Label;
        if (c.FixedSize) {
            EXPECT_EQ(Uint32(MF_MT_FIXED_SIZE_SAMPLES), 1u) << c.Label;
        } else {
            // For variable-size samples the attribute must be missing, not present with the value
            // 0. GetItem with a null value only asks whether it exists.
            EXPECT_EQ(Type->GetItem(MF_MT_FIXED_SIZE_SAMPLES, nullptr), MF_E_ATTRIBUTENOTFOUND) << c.Label;
        }
    }
}

// The major type and the format type must go together. Each case breaks that pairing and must be
// refused with E_NOTIMPL.
TEST_F(MediaTypeTest, FormatTypesItCannotConvertAreRefused)
{
    std::vector<BYTE> block = VideoInfo(0);
    const struct {
        const char* Label;
        GUID Major, Format;
    } cases[] = {
        {"no format type", MEDIATYPE_Video, GUID_NULL},
        {"video info under the audio major type", MEDIATYPE_Audio, FORMAT_VideoInfo},
        {"a wave format under the video major type", MEDIATYPE_Video, FORMAT_WaveFormatEx},
    };
    for (const auto& c : cases) {
        // Starts from a complete video record and replaces only the two type fields. The format
        // block stays the same, so the types alone decide the outcome.
        AM_MEDIA_TYPE record = VideoRecord(block, TRUE, 1);
        record.majortype = c.Major;
        record.formattype = c.Format;
        EXPECT_EQ(MFInitMediaTypeFromAMMediaType(Type, &record), E_NOTIMPL) << c.Label;
    }
}

TEST_F(MediaTypeTest, WaveFormatWithAndWithoutExtraBytesGivesTheAudioAttributes)
{
    // 44.1 kHz stereo; cbSize 2 carries an AAC configuration (0x12 0x10).
    const struct {
        const char* Label;
        // The subtype is derived from this tag: 0x0055, for instance, must give SubtypeMp3.
        WORD Tag;
        WORD ExtraBytes;
        GUID Subtype;
        // Only the PCM case expects the attribute that marks all samples as independent; for AAC
        // and MP3 it must be missing.
        bool Independent;
    } cases[] = {
        {"AAC, cbSize 0", 0x00FF, 0, SubtypeAac, false},
        {"AAC, cbSize 2", 0x00FF, 2, SubtypeAac, false},
        {"MP3, cbSize 2", 0x0055, 2, SubtypeMp3, false},
        {"PCM, cbSize 0", 0x0001, 0, MFAudioFormat_PCM, true},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> block(sizeof(WAVEFORMATEX) + c.ExtraBytes);
        WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
        format->wFormatTag = c.Tag;
        format->nChannels = 2;
        format->nSamplesPerSec = 44100;
        // The same figures serve each format, so they do not describe real PCM, where 44100 * 2
        // channels * 2 bytes would be 176400 bytes a second. They must come through as given and
        // not be recalculated.
        format->nAvgBytesPerSec = 16000;
        format->nBlockAlign = 1;
        format->wBitsPerSample = 16;
        format->cbSize = c.ExtraBytes;
        if (c.ExtraBytes) {
            // WAVEFORMATEX is packed to 18 bytes, so the bytes counted by cbSize begin at offset
            // 18.
            block[18] = 0x12;
            block[19] = 0x10;
        }
        // Type is not emptied between the cases here, so the conversion itself has to drop old
        // attributes: the PCM case expects no user data although the MP3 case before it set some.
        ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(Type, format, (UINT32)block.size()), S_OK) << c.Label;
        GUID major = GUID_NULL, subtype = GUID_NULL;
        EXPECT_EQ(Type->GetMajorType(&major), S_OK);
        EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio)) << c.Label;
        EXPECT_EQ(Type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_TRUE(IsEqualGUID(subtype, c.Subtype)) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_NUM_CHANNELS), 2u) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_SAMPLES_PER_SECOND), 44100u) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 16000u) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_BLOCK_ALIGNMENT), 1u) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_BITS_PER_SAMPLE), 16u) << c.Label;
        EXPECT_EQ(Uint32(MF_MT_AUDIO_PREFER_WAVEFORMATEX), 1u) << c.Label;
        // Larger than the two bytes expected, so the reported size must come from the attribute
        // and not from the buffer.
        UINT8 userData[4] = {};
        UINT32 size = 0;
        if (c.ExtraBytes) {
            EXPECT_EQ(Type->GetBlob(MF_MT_USER_DATA, userData, sizeof(userData), &size), S_OK) << c.Label;
            EXPECT_EQ(size, 2u);
            EXPECT_EQ(userData[0], 0x12);
            EXPECT_EQ(userData[1], 0x10);
        } else {
            EXPECT_EQ(Type->GetItem(MF_MT_USER_DATA, nullptr), MF_E_ATTRIBUTENOTFOUND) << c.Label;
        }
        if (c.Independent) {
            EXPECT_EQ(Uint32(MF_MT_ALL_SAMPLES_INDEPENDENT), 1u) << c.Label;
        } else {
            EXPECT_EQ(Type->GetItem(MF_MT_ALL_SAMPLES_INDEPENDENT, nullptr), MF_E_ATTRIBUTENOTFOUND) << c.Label;
        }
    }
}

TEST_F(MediaTypeTest, WaveFormatsThatDoNotFitTheirSizeAreRefused)
{
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + 2);
    WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
    format->wFormatTag = 0x0001;
    format->nChannels = 1;
    format->cbSize = 2;
    // The size given is 18, but the header with its cbSize of 2 needs 20. The block really has 20
    // bytes, so the conversion must judge by the size it is told.
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(Type, format, sizeof(WAVEFORMATEX)), E_INVALIDARG)
        << "the extra bytes run past the size";
    // With no extra bytes claimed, the short size is the only reason left to refuse.
    format->cbSize = 0;
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(Type, format, 16), E_INVALIDARG) << "shorter than WAVEFORMATEX";
}

TEST(FrameRateTest, CommonDurationsGiveExactRates)
{
    // Durations are in units of 100 nanoseconds. Those close to a common rate give that exact
    // rate: 333667 becomes 30000/1001. Others give 10000000 / duration in lowest terms: 417000
    // lies between the entries for 24000/1001 and 24 but matches neither, so it becomes 10000/417.
    const struct {
        UINT64 Duration;
        UINT32 Numerator, Denominator;
    } cases[] = {
        {166833, 60000, 1001}, {333667, 30000, 1001}, {417188, 24000, 1001}, {166667, 60, 1},
        {333333, 30, 1},       {200000, 50, 1},       {400000, 25, 1},       {416667, 24, 1},
        {1000000, 10, 1},      {417000, 10000, 417},  {3, 10000000, 3},
    };
    for (const auto& c : cases) {
        UINT32 numerator = 0, denominator = 0;
        EXPECT_EQ(MFAverageTimePerFrameToFrameRate(c.Duration, &numerator, &denominator), S_OK);
        EXPECT_EQ(numerator, c.Numerator) << c.Duration;
        EXPECT_EQ(denominator, c.Denominator) << c.Duration;
    }
}

} // namespace
