// Files built from the tags of a real ffmpeg clip (tests/data/h264_aac_nometa.flv), for the
// tests of what the open believes: the clip's tags repeated, reordered, damaged or padded.
#pragma once

#include <algorithm>
#include <vector>

#include "support/FlvWriter.h"
#include "support/TestData.h"

namespace flvtest {

// The tags of the real clip, in file order, its final end-of-sequence left out.
inline std::vector<Tag> ClipTags()
{
    const Bytes file = ReadTestData("h264_aac_nometa.flv");
    std::vector<Tag> tags;
    for (size_t at = 13; at + 11 <= file.size();) {
        const uint32_t size = (uint32_t)file[at + 1] << 16 | (uint32_t)file[at + 2] << 8 | file[at + 3];
        const uint32_t time = (uint32_t)file[at + 4] << 16 | (uint32_t)file[at + 5] << 8 | file[at + 6];
        if (at + 11 + size > file.size())
            break;
        Tag tag;
        tag.type = file[at];
        tag.timeMs = time;
        tag.payload.assign(file.begin() + at + 11, file.begin() + at + 11 + size);
        tags.push_back(tag);
        at += 11 + size + 4;
    }
    if (!tags.empty() && tags.back().type == TagType::Video && tags.back().payload.size() > 1 &&
        tags.back().payload[1] == 2)
        tags.pop_back();
    return tags;
}

inline bool IsConfiguration(const Tag& tag) { return tag.payload.size() > 1 && tag.payload[1] == 0; }

// The clip's AAC frames, its configuration left out, in file order.
inline std::vector<Tag> ClipAudioFrames()
{
    std::vector<Tag> frames;
    for (const Tag& tag : ClipTags())
        if (tag.type == TagType::Audio && tag.payload.size() > 2 && tag.payload[1] == 1)
            frames.push_back(tag);
    return frames;
}

// The clip's media `times` times over, each lap of its tags `step` ms after the one before.
inline std::vector<Tag> Repeated(int times, uint32_t step)
{
    const std::vector<Tag> clip = ClipTags();
    std::vector<Tag> tags;
    for (int lap = 0; lap < times; ++lap) {
        for (Tag tag : clip) {
            if (lap > 0 && IsConfiguration(tag))
                continue;
            tag.timeMs += lap * step;
            tags.push_back(tag);
        }
    }
    return tags;
}

inline std::vector<Tag> Only(std::vector<Tag> tags, uint8_t type)
{
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.type != type; }), tags.end());
    return tags;
}

inline Bytes Write(const std::vector<Tag>& tags, uint8_t flags = TypeFlags::Video | TypeFlags::Audio,
            double metadataSeconds = -1)
{
    FileHeader header;
    header.typeFlags = flags;
    FlvWriter writer(header);
    if (metadataSeconds >= 0)
        writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(metadataSeconds)}}));
    for (const Tag& tag : tags)
        writer.AddTag(tag);
    return writer.Image();
}

inline Bytes Appended(Bytes image, size_t count, uint8_t value)
{
    image.insert(image.end(), count, value);
    return image;
}

// An inter frame of `size` bytes of H.264 after the current last tag.
inline Tag InterFrame(uint32_t timeMs, size_t size)
{
    Bytes nal(size - 9, 0x5A);
    nal[0] = 0x41; // nal_unit_type 1: a slice of a non-IDR picture
    Tag tag;
    tag.type = TagType::Video;
    tag.timeMs = timeMs;
    tag.payload = AvcNaluPayload(FrameType::Inter, {nal});
    return tag;
}

// Every back-pointer the tag's own DataSize, as some writers give them.
inline std::vector<Tag> DataSizeBackPointers(std::vector<Tag> tags)
{
    for (Tag& tag : tags)
        tag.previousTagSize = (uint32_t)tag.payload.size();
    return tags;
}

// The tags from `from` on `jumpMs` later, as a writer's 32-bit clock gives them after a pause.
inline std::vector<Tag> Jumped(std::vector<Tag> tags, size_t from, uint32_t jumpMs)
{
    for (size_t i = from; i < tags.size(); ++i)
        tags[i].timeMs += jumpMs;
    return tags;
}

} // namespace flvtest
