// What the description tests share: a reader over an image in memory, the tags of a real
// clip, and the files of tests/data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flv/FLVTagHeader.h"
#include "readers/StreamReader.h"
#include "support/ByteOrder.h"
#include "support/FlvBytes.h"
#include "support/FlvWriter.h"
#include "support/TestByteStream.h"
#include "support/TestData.h"

namespace flvtest {

// A StreamReader over a test byte stream holding the bytes.
struct ReaderOver {
    explicit ReaderOver(Bytes bytes) : Stream(new TestByteStream(std::move(bytes))), Reader(new StreamReader(Stream)) {}
    ~ReaderOver()
    {
        Reader->Release();
        Stream->Release();
    }
    ReaderOver(const ReaderOver&) = delete;
    ReaderOver& operator=(const ReaderOver&) = delete;

    TestByteStream* Stream;
    StreamReader* Reader;
};

// The header record of a written tag, as the tag reader would fill it: only DataSize matters here.
inline FLVTagHeader HeaderOf(const WrittenTag& tag)
{
    FLVTagHeader header;
    header.DataSize = tag.dataSize;
    return header;
}

// One tag of an FLV image found by walking the chain from DataOffset.
struct ImageTag {
    int64_t position = 0; // the back-pointer in front of the tag
    uint8_t type = 0;
    uint32_t dataSize = 0;
    uint32_t timeMs = 0;

    int64_t PayloadOffset() const { return position + 15; }
    FLVTagHeader Header() const
    {
        FLVTagHeader header;
        header.TagType = type;
        header.DataSize = dataSize;
        header.TimeStamp = timeMs;
        return header;
    }
};

inline std::vector<ImageTag> TagsOf(const Bytes& image)
{
    std::vector<ImageTag> tags;
    if (image.size() < 9)
        return tags;
    uint64_t position = ReadBigEndian32(&image[5]);
    while (position + 15 <= image.size()) {
        ImageTag tag;
        tag.position = (int64_t)position;
        tag.type = image[position + 4];
        tag.dataSize = ReadBigEndian24(&image[position + 5]);
        tag.timeMs = ReadBigEndian24(&image[position + 8]) | ((uint32_t)image[position + 11] << 24);
        if (position + 15 + tag.dataSize > image.size())
            break;
        tags.push_back(tag);
        position += 15 + tag.dataSize;
    }
    return tags;
}

// The first n tags of a type.
inline std::vector<ImageTag> TagsOfType(const Bytes& image, uint8_t type, size_t n)
{
    std::vector<ImageTag> found;
    for (const ImageTag& tag : TagsOf(image)) {
        if (tag.type == type && found.size() < n)
            found.push_back(tag);
    }
    return found;
}

} // namespace flvtest
