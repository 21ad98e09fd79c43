// The description of one elementary stream: turns the stream's first tag into what the
// platform needs to know about it, and fills a media type record from that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/Buffer.h"
#include "descriptions/MediaTypeRecord.h"
#include "flv/EnhancedTagHeader.h"
#include "flv/FLVTagHeader.h"
#include "readers/IStreamReader.h"

class SampleEntry {
public:
    // VFW_S_NO_MORE_ITEMS for an index past the last type, leaving the record untouched.
    // The base has nothing to describe: E_UNEXPECTED.
    [[nodiscard]] virtual HRESULT GetMediaType(int32_t index, MediaTypeRecord& record);
    // position is the tag's first payload byte (tag position + 15); of tag only DataSize is
    // used. 0 described; small positive results and failures as each description lists them.
    [[nodiscard]] virtual int32_t ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                              uint32_t durationMs);

    // A result of ReadFromTag: an enhanced tag that leaves the description to a later tag.
    static constexpr int32_t DescribedByLaterTag = 2;

    const int32_t TagType; // 9 video, 8 audio
    // Follows the format header in the media type; empty unless a sequence header was read.
    CBuffer CodecPrivate;
    // Set by the stream's first enhanced tag: its FourCC (big-endian) and the track played,
    // -1 when its tags are single-track.
    bool Enhanced = false;
    uint32_t EnhancedFourCC = 0;
    int32_t TrackId = -1;

protected:
    explicit SampleEntry(int32_t tagType) : TagType(tagType) {}
    // The header of an enhanced tag of this stream; the first one taken names the codec and the
    // track for the whole stream, and sets `first`. 0 a header of that codec and track; 3 the
    // data ends inside the header; DescribedByLaterTag for a header that contradicts itself, a
    // tag without the track, a command frame or another codec; or a failure of the reader.
    [[nodiscard]] int32_t ReadStreamEnhancedHeader(IStreamReader* reader, int64_t position, uint32_t dataSize,
                                                   EnhancedTagHeader& header, bool& first);
    // The entry of a description's table of enhanced codecs that fourcc names, or null.
    template <typename Codec, size_t N>
    static const Codec* FindEnhancedCodec(const Codec (&codecs)[N], uint32_t fourcc)
    {
        for (const Codec& codec : codecs) {
            if (codec.FourCC == fourcc)
                return &codec;
        }
        return nullptr;
    }
    // Not virtual: descriptions are members of the source and never deleted through the base.
    ~SampleEntry() = default;

private:
    SampleEntry(const SampleEntry&) = delete;
    SampleEntry& operator=(const SampleEntry&) = delete;
};
