// The enhanced header of an audio or video tag (the Enhanced RTMP document, versions 1 and 2):
// the packet type behind any ModEx modifiers, the codec's FourCC and, in a multitrack tag, the
// one track that the source plays.
#pragma once

#include <cstdint>

#include "readers/IStreamReader.h"

enum EnhancedPacketType : uint8_t {
    EnhancedSequenceStart = 0,
    EnhancedCodedFrames = 1,
    EnhancedSequenceEnd = 2,
    EnhancedCodedFramesX = 3,          // video: no composition time
    EnhancedMetadata = 4,              // video: AMF metadata; audio: MultichannelConfig
    EnhancedMpeg2TsSequenceStart = 5,  // video only; audio 5 is Multitrack
    EnhancedVideoMultitrack = 6,
    EnhancedModEx = 7,
};
constexpr uint8_t EnhancedAudioMultitrack = 5;
constexpr uint8_t EnhancedAudioSoundFormat = 9;
constexpr uint8_t EnhancedVideoCommandFrame = 5;

// "abcd" as the file stores it, big-endian: 'hvc1' is 0x68766331.
constexpr uint32_t BigEndianFourCC(const char (&code)[5])
{
    return ((uint32_t)(uint8_t)code[0] << 24) | ((uint32_t)(uint8_t)code[1] << 16) |
           ((uint32_t)(uint8_t)code[2] << 8) | (uint32_t)(uint8_t)code[3];
}

inline bool IsEnhancedVideoByte(uint8_t first) { return (first & 0x80) != 0; }
inline bool IsEnhancedAudioByte(uint8_t first) { return (first >> 4) == EnhancedAudioSoundFormat; }

struct EnhancedTagHeader {
    uint8_t FrameType = 0;  // video: the 3-bit frame type; audio: 0
    uint8_t PacketType = 0; // the real one, after ModEx and the multitrack header
    uint32_t FourCC = 0;    // big-endian; 0 for a video command frame, which has none
    bool Command = false;   // a video command frame: no FourCC, no payload
    bool Multitrack = false;
    int32_t TrackId = -1;   // the track taken; -1 in a single-track tag
    bool TrackFound = true; // false: a multitrack tag without the wanted track
    uint32_t TimeOffsetNs = 0;   // ModEx TimestampOffsetNano, below a millisecond
    int32_t CompositionTime = 0; // 'avc1' and 'hvc1' coded frames only, in milliseconds
    uint32_t DataOffset = 0;     // from the tag's first payload byte to the track's data
    uint32_t DataSize = 0;

    // A picture a decoder can start from: a configuration, metadata or a command is none.
    bool IsKeyFrame() const { return FrameType == 1 && CarriesFrames(); }
    bool CarriesFrames() const
    {
        return TrackFound && !Command &&
               (PacketType == EnhancedCodedFrames || PacketType == EnhancedCodedFramesX);
    }
};

// The header of the enhanced tag whose payload starts at `payload` and holds dataSize bytes.
// wantedTrack -1 takes the lowest track id of a multitrack tag. S_OK; S_FALSE the data ends
// inside the header; VFW_E_INVALID_FILE_FORMAT for a header that runs past the tag or
// contradicts itself (a ModEx or a track size past the tag, a multitrack header inside one, a
// reserved multitrack type); E_POINTER; or a failure of the reader.
[[nodiscard]] HRESULT ReadEnhancedTagHeader(IStreamReader* reader, int64_t payload, uint32_t dataSize, bool video,
                                            int32_t wantedTrack, EnhancedTagHeader& out);

// Whether the enhanced video tag is a key frame as IsKeyFrame says; a header that cannot be
// read is none.
[[nodiscard]] bool IsEnhancedKeyFrame(IStreamReader* reader, int64_t payload, uint32_t dataSize);
