#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/FourCCSubtype.h"
#include "descriptions/MediaTypeRecord.h"

namespace {

// Counts its references; never deletes itself (it lives on the test's stack).
struct CountedUnknown : public IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++References; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--References; }
    LONG References = 1;
};

TEST(MediaTypeRecordTest, InitLeavesFixedSizeSamplesOfOneAndNothingElse)
{
    MediaTypeRecord record;
    std::memset(static_cast<AM_MEDIA_TYPE*>(&record), 0xCD, sizeof(AM_MEDIA_TYPE));
    record.Init();
    EXPECT_TRUE(IsEqualGUID(record.majortype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(record.subtype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(record.formattype, GUID_NULL));
    EXPECT_EQ(record.bFixedSizeSamples, TRUE);
    EXPECT_EQ(record.bTemporalCompression, FALSE);
    EXPECT_EQ(record.lSampleSize, 1u);
    EXPECT_EQ(record.pUnk, nullptr);
    EXPECT_EQ(record.cbFormat, 0u);
    EXPECT_EQ(record.pbFormat, nullptr);
}

TEST(MediaTypeRecordTest, SettersStoreTheirValues)
{
    MediaTypeRecord record;
    record.SetMajorType(MEDIATYPE_Audio);
    record.SetSubtype(FourCCSubtype(FourCC("mp4a")));
    record.SetFormatType(FORMAT_WaveFormatEx);
    record.SetTemporalCompression(true);
    EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio));
    EXPECT_EQ(record.subtype.Data1, 0x6134706Du);
    EXPECT_TRUE(IsEqualGUID(record.formattype, FORMAT_WaveFormatEx));
    EXPECT_EQ(record.bTemporalCompression, TRUE);
    record.SetTemporalCompression(false);
    EXPECT_EQ(record.bTemporalCompression, FALSE);
}

TEST(MediaTypeRecordTest, SampleSizeZeroOnlyMakesSamplesVariable)
{
    MediaTypeRecord record;
    record.SetSampleSize(0);
    EXPECT_EQ(record.lSampleSize, 1u);
    EXPECT_EQ(record.bFixedSizeSamples, FALSE);
    record.SetSampleSize(176400);
    EXPECT_EQ(record.lSampleSize, 176400u);
    EXPECT_EQ(record.bFixedSizeSamples, TRUE);
}

TEST(MediaTypeRecordTest, AllocFormatKeepsABlockOfTheSameSizeAndReplacesOthers)
{
    MediaTypeRecord record;
    uint8_t* first = record.AllocFormat(88);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(record.cbFormat, 88u);
    EXPECT_EQ(record.pbFormat, first);
    first[87] = 0x5A;
    uint8_t* again = record.AllocFormat(88);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[87], 0x5A) << "the contents are kept";
    uint8_t* larger = record.AllocFormat(100);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(record.cbFormat, 100u);
    EXPECT_EQ(record.pbFormat, larger);
    // No block of 0 bytes is kept: the record then owns nothing.
    EXPECT_EQ(record.AllocFormat(0), nullptr);
    EXPECT_EQ(record.cbFormat, 0u);
    EXPECT_EQ(record.pbFormat, nullptr);
}

TEST(MediaTypeRecordTest, SetFormatCopiesTheBytes)
{
    MediaTypeRecord record;
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(record.SetFormat(bytes, sizeof bytes));
    ASSERT_EQ(record.cbFormat, 5u);
    EXPECT_EQ(std::memcmp(record.pbFormat, bytes, 5), 0);
    EXPECT_FALSE(record.SetFormat(bytes, 0)) << "no block";
    EXPECT_EQ(record.cbFormat, 0u);
}

TEST(MediaTypeRecordTest, FreeReleasesTheBlockAndTheObject)
{
    CountedUnknown unknown;
    MediaTypeRecord record;
    ASSERT_NE(record.AllocFormat(40), nullptr);
    unknown.AddRef();
    record.pUnk = &unknown;
    record.Free();
    EXPECT_EQ(record.cbFormat, 0u);
    EXPECT_EQ(record.pbFormat, nullptr);
    EXPECT_EQ(record.pUnk, nullptr);
    EXPECT_EQ(unknown.References, 1);
    // On an initialised, empty record Free changes nothing.
    record.Init();
    record.SetSampleSize(7);
    record.Free();
    EXPECT_EQ(record.lSampleSize, 7u);
    EXPECT_EQ(record.bFixedSizeSamples, TRUE);
    EXPECT_EQ(record.cbFormat, 0u);
}

TEST(MediaTypeRecordTest, FourCCSubtypesReadTheCharactersLittleEndian)
{
    EXPECT_EQ(FourCC("avc1"), 0x31637661u);
    EXPECT_EQ(FourCC("NELL"), 0x4C4C454Eu);
    EXPECT_EQ(FourCC("spex"), 0x78657073u);
    GUID subtype = FourCCSubtype(FourCC("hvc1"));
    const GUID expected = {0x31637668, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(IsEqualGUID(subtype, expected));
    EXPECT_TRUE(IsEqualGUID(FourCCSubtype(WAVE_FORMAT_PCM), MEDIASUBTYPE_PCM));
}

} // namespace
