// The DirectShow structures the descriptions write, laid out as the platform lays them out:
// the wave formats packed to one byte, the others naturally aligned, pointers of the target's size.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform.h"

namespace {

constexpr size_t AlignUp(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

TEST(DirectShowLayoutTest, MediaTypeMatchesThePlatform)
{
    const size_t pointer = sizeof(void*);
    const size_t pUnk = AlignUp(60, alignof(void*));
    const size_t pbFormat = AlignUp(pUnk + pointer + 4, alignof(void*));
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, majortype), 0u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, subtype), 16u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, bTemporalCompression), 36u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, lSampleSize), 40u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, formattype), 44u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pUnk), pUnk);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, cbFormat), pUnk + pointer);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), pbFormat);
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE), AlignUp(pbFormat + pointer, alignof(void*)));
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE), pointer == 4 ? 72u : 88u) << "the platform's size for this pointer size";
    EXPECT_EQ(sizeof(GUID), 16u);
}

TEST(DirectShowLayoutTest, VideoInfoHeaderMatchesThePlatform)
{
    EXPECT_EQ(sizeof(RECT), 16u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, rcSource), 0u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, rcTarget), 16u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, dwBitRate), 32u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, dwBitErrorRate), 36u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    EXPECT_EQ(sizeof(REFERENCE_TIME), 8u);

    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biSize), 0u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biWidth), 4u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biHeight), 8u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biPlanes), 12u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biSizeImage), 20u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biXPelsPerMeter), 24u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biYPelsPerMeter), 28u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrUsed), 32u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrImportant), 36u);
}

TEST(DirectShowLayoutTest, WaveFormatsArePackedAsThePlatformPacksThem)
{
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, wFormatTag), 0u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nChannels), 2u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, wBitsPerSample), 14u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);

    EXPECT_EQ(sizeof(MPEG1WAVEFORMAT), 40u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, wfx), 0u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadLayer), 18u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwHeadBitrate), 20u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadMode), 24u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadModeExt), 26u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, wHeadEmphasis), 28u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadFlags), 30u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwPTSLow), 32u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwPTSHigh), 36u);

    EXPECT_EQ(sizeof(MPEGLAYER3WAVEFORMAT), 30u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, wfx), 0u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, wID), 18u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags), 20u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize), 24u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, nFramesPerBlock), 26u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay), 28u);
}

TEST(DirectShowLayoutTest, GuidsAndConstantsHaveThePlatformsValues)
{
    const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const GUID audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const GUID videoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
    const GUID waveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
    const GUID pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const GUID mpeg1Payload = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, video));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, audio));
    EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, videoInfo));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, waveFormatEx));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, pcm));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_MPEG1AudioPayload, mpeg1Payload));
    EXPECT_EQ(WAVE_FORMAT_PCM, 1);
    EXPECT_EQ(WAVE_FORMAT_MPEG, 0x50);
    EXPECT_EQ(WAVE_FORMAT_MPEGLAYER3, 0x55);
    EXPECT_EQ(WAVE_FORMAT_RAW_AAC1, 0xFF);
    EXPECT_EQ(MPEGLAYER3_ID_MPEG, 1);
    EXPECT_EQ(MPEGLAYER3_FLAG_PADDING_OFF, 2);
    EXPECT_EQ(ACM_MPEG_LAYER1 | ACM_MPEG_LAYER2 << 4 | ACM_MPEG_LAYER3 << 8, 0x421);
    EXPECT_EQ(ACM_MPEG_STEREO | ACM_MPEG_JOINTSTEREO << 4 | ACM_MPEG_DUALCHANNEL << 8 | ACM_MPEG_SINGLECHANNEL << 12,
              0x8421);
    EXPECT_EQ(ACM_MPEG_PRIVATEBIT | ACM_MPEG_COPYRIGHT << 4 | ACM_MPEG_ORIGINALHOME << 8 |
                  ACM_MPEG_PROTECTIONBIT << 12 | ACM_MPEG_ID_MPEG1 << 16,
              0x108421);
}

} // namespace
