// The property system's keys for what Explorer shows of a media file, on both platforms: the
// format identifier and the property identifier of each, as the property system documents them.
// (propkey.h is not used: the mingw-w64 one gives System.Audio.Format a wrong identifier.)
// PROPERTYKEY comes from the platform's headers.
#pragma once

#define QMX_DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
    inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}
#define QMX_SUMMARY_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0xF29F85E0, 0x4FF9, 0x1068, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9, id)
#define QMX_AUDIO_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0x64440490, 0x4C8B, 0x11D1, 0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03, id)
#define QMX_VIDEO_KEY(name, id) \
    QMX_DEFINE_PROPERTYKEY(name, 0x64440491, 0x4C8B, 0x11D1, 0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03, id)
QMX_SUMMARY_KEY(PKEY_Title, 2);
QMX_SUMMARY_KEY(PKEY_Author, 4);
QMX_SUMMARY_KEY(PKEY_Comment, 6);
QMX_AUDIO_KEY(PKEY_Audio_Format, 2);
QMX_AUDIO_KEY(PKEY_Media_Duration, 3);
QMX_AUDIO_KEY(PKEY_Audio_EncodingBitrate, 4);
QMX_AUDIO_KEY(PKEY_Audio_SampleRate, 5);
QMX_AUDIO_KEY(PKEY_Audio_ChannelCount, 7);
QMX_VIDEO_KEY(PKEY_Video_FrameWidth, 3);
QMX_VIDEO_KEY(PKEY_Video_FrameHeight, 4);
QMX_VIDEO_KEY(PKEY_Video_FrameRate, 6);
QMX_VIDEO_KEY(PKEY_Video_EncodingBitrate, 8);
QMX_VIDEO_KEY(PKEY_Video_Compression, 10);
QMX_VIDEO_KEY(PKEY_Video_TotalBitrate, 43);
