// The description of the audio stream: a wave format from the first audio tag, and the
// audio media type built from it.
#pragma once

#include "bitstream/StreamBitReader.h"
#include "descriptions/SampleEntry.h"
#include "flv/EnhancedTagHeader.h"

// A WAVEFORMATEX and room behind it for the largest form written (MPEG1WAVEFORMAT) or the
// AAC AudioSpecificConfig.
struct AudioWaveFormat {
    WAVEFORMATEX Format;
    uint8_t Extra[22];
};
static_assert(sizeof(AudioWaveFormat) == 40 && sizeof(MPEG1WAVEFORMAT) == 40, "the 40-byte wave format area");

class AudioSampleEntry final : public SampleEntry {
public:
    AudioSampleEntry();

    // durationMs: from this tag to a later audio tag (0 when unknown), for the MP3 bit rate.
    // 0 described; 1 an AAC tag that cannot be described; 2 an enhanced tag that leaves the
    // description to a later tag (DescribedByLaterTag); 3 the tag ended early or its MPEG
    // header holds a reserved value; VFW_E_UNSUPPORTED_AUDIO (for an enhanced tag also a
    // FourCC not known); E_INVALIDARG for a tag with no payload to read; E_POINTER; E_OUTOFMEMORY; a
    // failure of the reader.
    [[nodiscard]] int32_t ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                      uint32_t durationMs) override;
    // The MPEG audio frame header at position (the byte after the tag header byte) becomes an
    // MPEGLAYER3WAVEFORMAT (Layer III) or an MPEG1WAVEFORMAT (Layers I and II). 0, 3, or
    // a failure of the bit reader.
    [[nodiscard]] int32_t ReadMpeg1AudioHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                               uint32_t durationMs);
    [[nodiscard]] HRESULT GetMediaType(int32_t index, MediaTypeRecord& record) override;

    // SoundFormat of the codecs that only enhanced tags name, beyond the 4-bit field.
    enum EnhancedSoundFormat : int32_t { Opus = 16, Flac = 17, Ac3 = 18, Eac3 = 19 };

    int32_t SoundFormat = -1;
    AudioWaveFormat WaveFormat;
    // An Opus, FLAC, AC-3 or E-AC-3 stream is described once its configuration or first sync
    // frame has been read; until then it has no media type.
    bool EnhancedDescribed = false;

private:
    struct EnhancedCodec;
    static const EnhancedCodec EnhancedCodecs[];

    int32_t ReadAacSequenceHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag);
    int32_t ReadEnhancedTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, uint32_t durationMs);
    int32_t ReadEnhancedAac(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, uint32_t);
    int32_t ReadEnhancedMp3(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                            uint32_t durationMs);
    int32_t ReadEnhancedOpus(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, uint32_t);
    int32_t ReadEnhancedFlac(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, uint32_t);
    int32_t ReadEnhancedAc3(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, uint32_t);
    // An Opus or FLAC description: the codec private data, then a wave format of nothing more.
    int32_t DescribeFromRecord(const uint8_t* codecPrivate, int32_t size, uint16_t formatTag, uint32_t channels,
                               uint32_t rate, uint32_t bits);
    HRESULT GetEnhancedMediaType(MediaTypeRecord& record);
};
