#include "stream/SampleRange.h"

#include <cstring>

#include "descriptions/AudioSampleEntry.h"
#include "descriptions/VideoSampleEntry.h"
#include "flv/EnhancedTagHeader.h"
#include "flv/FLVParser.h"
#include "support/ByteOrder.h"

namespace {

constexpr uint8_t VideoCodecVp6 = 4;
constexpr uint8_t SoundFormatAac = 10;
constexpr uint8_t PacketTypeConfiguration = 0;
constexpr uint8_t PacketTypeMedia = 1;

// Bytes at offset into the payload: from the head when it holds them, else from the file.
HRESULT ReadPayloadBytes(IStreamReader* reader, const PayloadHead& head, int64_t position, uint32_t offset,
                         uint32_t length, uint8_t* out)
{
    if (head.Whole && offset + length <= head.Length) {
        std::memcpy(out, head.Bytes + offset, length);
        return S_OK;
    }
    return reader->SyncRead(position + FLVPayloadOffset + offset, (LONG)length, out);
}

HRESULT LegacyRangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position,
                      const FLVTagHeader& tag, const PayloadHead& head, SampleRange& range)
{
    PayloadPrefix prefix = PrefixOf(description);
    HRESULT hr = S_OK;
    range.CarriesMedia = tag.DataSize >= prefix.Bytes && tag.DataSize > 0;
    if (range.CarriesMedia && prefix.HasPacketType) {
        // The packet type, then for AVC and HEVC the signed 24-bit composition time.
        uint8_t header[4] = {};
        const LONG length = prefix.Bytes >= 5 ? 4 : 1;
        hr = ReadPayloadBytes(reader, head, position, 1, (uint32_t)length, header);
        if (hr == S_FALSE) {
            // Cut inside its packet header, as a partial download is cut anywhere: the short
            // read of the payload drops it, as any cut tag.
            hr = S_OK;
        } else {
            range.CarriesMedia = header[0] == PacketTypeMedia;
            if (length == 4 && range.CarriesMedia)
                range.CompositionTime = SignExtend24(ReadBigEndian24(header + 1));
            range.Configuration = header[0] == PacketTypeConfiguration && tag.DataSize > prefix.Bytes;
            range.RecordOffset = prefix.Bytes;
            range.RecordLength = range.Configuration ? tag.DataSize - prefix.Bytes : 0;
        }
    }
    range.Offset = prefix.Bytes;
    range.Length = range.CarriesMedia ? tag.DataSize - prefix.Bytes : 0;
    return hr;
}

// An enhanced tag of an enhanced stream: the frames of the stream's track and codec, past
// the header; every other packet (configuration, metadata, end of sequence, a command, a tag
// without the track, a header that contradicts itself) is an empty sample. false: the tag is
// not enhanced, and the legacy prefix applies.
bool EnhancedRangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position,
                     const FLVTagHeader& tag, const PayloadHead& head, SampleRange& range, HRESULT& hr)
{
    const bool video = description.TagType == FLVTagVideo;
    uint8_t first = 0;
    if (!description.Enhanced || tag.DataSize == 0 || ReadPayloadBytes(reader, head, position, 0, 1, &first) != S_OK)
        return false;
    if (video ? !IsEnhancedVideoByte(first) : !IsEnhancedAudioByte(first))
        return false;
    EnhancedTagHeader header;
    hr = ReadEnhancedTagHeader(reader, position + FLVPayloadOffset, tag.DataSize, video, description.TrackId, header);
    if (hr == S_FALSE) {
        // Cut inside its header: the short read of the payload drops it, as a cut legacy tag.
        range.CarriesMedia = true;
        range.Offset = 1;
        range.Length = tag.DataSize - 1;
        hr = S_OK;
        return true;
    }
    // The header of a single-track tag is the same whichever track is wanted: the parser's
    // key-frame test would read it again.
    range.KeyFrameKnown = hr == S_OK && video && !header.Multitrack;
    range.KeyFrame = header.IsKeyFrame();
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        hr = S_OK;
    if (FAILED(hr))
        return true;
    range.CarriesMedia = header.CarriesFrames() && header.FourCC == description.EnhancedFourCC;
    range.Offset = header.DataOffset;
    range.Length = range.CarriesMedia ? header.DataSize : 0;
    range.TimeOffset = header.TimeOffsetNs / 100;
    range.CompositionTime = header.CompositionTime;
    range.Configuration = header.TrackFound && !header.Command && header.PacketType == EnhancedSequenceStart &&
                          header.FourCC == description.EnhancedFourCC && header.DataSize > 0;
    range.RecordOffset = header.DataOffset;
    range.RecordLength = range.Configuration ? header.DataSize : 0;
    return true;
}

} // namespace

PayloadPrefix PrefixOf(const SampleEntry& description)
{
    if (description.TagType == FLVTagVideo) {
        const VideoSampleEntry& video = static_cast<const VideoSampleEntry&>(description);
        if (video.Kind() != VideoCodecKind::Other)
            return {5, true};
        if (video.CodecId == VideoCodecVp6)
            return {2, false};
        return {1, false};
    }
    if (description.TagType == FLVTagAudio) {
        int32_t format = static_cast<const AudioSampleEntry&>(description).SoundFormat;
        if (format == SoundFormatAac)
            return {2, true};
        return {1, false};
    }
    return {0, false};
}

void ReadHead(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, PayloadHead& head)
{
    head.Length = tag.DataSize < sizeof head.Bytes ? tag.DataSize : (uint32_t)sizeof head.Bytes;
    head.Whole =
        head.Length > 0 && reader->SyncReadHeld(position + FLVPayloadOffset, (LONG)head.Length, head.Bytes) == S_OK;
}

HRESULT RangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                const PayloadHead& head, SampleRange& range)
{
    HRESULT hr = S_OK;
    if (EnhancedRangeOf(description, reader, position, tag, head, range, hr))
        return hr;
    return LegacyRangeOf(description, reader, position, tag, head, range);
}

HRESULT RangeAt(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                SampleRange& range)
{
    PayloadHead head;
    ReadHead(reader, position, tag, head);
    return RangeOf(description, reader, position, tag, head, range);
}

bool CleanPointOf(FLVParser& parser, const FLVTagHeader& tag, int64_t position, const PayloadHead& head,
                  const SampleRange& range)
{
    if (range.KeyFrameKnown && tag.TagType == FLVTagVideo)
        return range.KeyFrame;
    if (tag.TagType != FLVTagVideo || !head.Whole || IsEnhancedVideoByte(head.Bytes[0]))
        return parser.IsCleanPoint(tag, position);
    return IsLegacyKeyFrameByte(head.Bytes[0]);
}
