#include "flv/TagPayload.h"

#include "flv/EnhancedTagHeader.h"

namespace {

constexpr uint8_t VideoCodecAvc = 7;
constexpr uint8_t VideoCodecHevc = 12;
constexpr uint8_t SoundFormatExHeader = 9;
constexpr uint8_t SoundFormatAac = 10;
constexpr uint8_t FrameTypeKey = 1;
constexpr uint8_t FrameTypeCommand = 5;
constexpr uint8_t ExPacketCodedFrames = 1;
constexpr uint8_t ExPacketCodedFramesX = 3;

} // namespace

TagPayloadKind PayloadKindOf(uint8_t tagType, uint32_t dataSize, const uint8_t* bytes)
{
    TagPayloadKind kind;
    if (dataSize == 0)
        return kind;
    const uint8_t first = bytes[0];
    const bool second = dataSize >= 2;
    if (tagType == FLVTagVideo) {
        uint8_t frameType;
        if (first & 0x80) { // Enhanced RTMP: frame type in bits 4-6, packet type in the low nibble
            frameType = (first >> 4) & 0x07;
            uint8_t packetType = first & 0x0F;
            kind.Media = packetType == ExPacketCodedFrames || packetType == ExPacketCodedFramesX;
        } else {
            frameType = first >> 4;
            uint8_t codec = first & 0x0F;
            if (codec == VideoCodecAvc || codec == VideoCodecHevc)
                kind.Media = second && bytes[1] == 1;
            else
                kind.Media = second;
        }
        if (frameType == FrameTypeCommand)
            kind.Media = false;
        kind.KeyFrame = kind.Media && frameType == FrameTypeKey;
    } else if (tagType == FLVTagAudio) {
        uint8_t format = first >> 4;
        if (format == SoundFormatAac)
            kind.Media = second && bytes[1] == 1;
        else if (format == SoundFormatExHeader)
            kind.Media = (first & 0x0F) == ExPacketCodedFrames;
        else
            kind.Media = second;
        kind.KeyFrame = kind.Media;
    }
    return kind;
}

bool ReadPayloadKind(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, TagPayloadKind& kind)
{
    uint8_t bytes[2] = {};
    LONG length = tag.DataSize >= 2 ? 2 : (LONG)tag.DataSize;
    if (!reader || (length > 0 && reader->SyncRead(position + FLVPayloadOffset, length, bytes) != S_OK))
        return false;
    kind = PayloadKindOf(tag.TagType, tag.DataSize, bytes);
    const bool video = tag.TagType == FLVTagVideo;
    if (length > 0 && (video ? IsEnhancedVideoByte(bytes[0]) : tag.TagType == FLVTagAudio && IsEnhancedAudioByte(bytes[0]))) {
        // ModEx modifiers and multitrack headers put the real packet type further in.
        EnhancedTagHeader header;
        HRESULT hr = ReadEnhancedTagHeader(reader, position + FLVPayloadOffset, tag.DataSize, video, -1, header);
        if (hr == S_FALSE || (FAILED(hr) && hr != VFW_E_INVALID_FILE_FORMAT))
            return false;
        kind.Media = hr == S_OK && header.CarriesFrames();
        kind.KeyFrame = video ? hr == S_OK && header.IsKeyFrame() : kind.Media;
    }
    return true;
}
