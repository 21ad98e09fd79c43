// The description of the audio stream: a wave format from the first audio tag, and the
// audio media type built from it.
#pragma once

#include "bitstream/StreamBitReader.h"
#include "descriptions/SampleEntry.h"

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
    // 0 described; 1 an AAC tag that cannot be described; 3 the tag ended early or its MPEG
    // header holds a reserved value; VFW_E_UNSUPPORTED_AUDIO; E_INVALIDARG for a tag with no
    // payload to read; E_POINTER; a failure of the reader.
    [[nodiscard]] int32_t ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                      uint32_t durationMs) override;
    // The MPEG audio frame header at position (the byte after the tag header byte) becomes an
    // MPEGLAYER3WAVEFORMAT (Layer III) or an MPEG1WAVEFORMAT (Layers I and II). 0, 3, or
    // a failure of the bit reader.
    [[nodiscard]] int32_t ReadMpeg1AudioHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                               uint32_t durationMs);
    [[nodiscard]] HRESULT GetMediaType(int32_t index, MediaTypeRecord& record) override;

    int32_t SoundFormat = -1;
    AudioWaveFormat WaveFormat;

private:
    int32_t ReadAacSequenceHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag);
};
