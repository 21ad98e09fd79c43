// Builds FLV images (header, tags, back-pointers, garbage) for tests, well-formed or broken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/Amf0Writer.h"
#include "support/FlvBytes.h"
#include "support/FlvPayloads.h"

namespace flvtest {

namespace TagType {
constexpr uint8_t Audio = 8;
constexpr uint8_t Video = 9;
constexpr uint8_t Script = 18;
}  // namespace TagType

namespace TypeFlags {
constexpr uint8_t Video = 0x01;
constexpr uint8_t Audio = 0x04;
}  // namespace TypeFlags

// The 9-byte file header and the back-pointer in front of the first tag.
struct FileHeader {
    std::string signature = "FLV";       // written byte for byte, whatever its length
    uint8_t version = 1;
    uint8_t typeFlags = TypeFlags::Video | TypeFlags::Audio;
    uint32_t dataOffset = 9;             // zero bytes pad the header up to it when larger
    uint32_t previousTagSize0 = 0;       // the first back-pointer, at dataOffset
};

// One tag: the 11-byte header, the payload, and the back-pointer that follows it.
struct Tag {
    uint8_t type = TagType::Video;             // whole byte, so 0x29 and the like fit too
    uint32_t timeMs = 0;                       // low 24 bits to Timestamp, high 8 to Extended
    std::optional<uint8_t> timestampExtended;  // replaces the high 8 bits of timeMs
    uint32_t streamId = 0;                     // 24 bits
    Bytes payload;
    std::optional<uint32_t> dataSize;          // replaces payload size in DataSize (24 bits)
    std::optional<uint32_t> previousTagSize;   // replaces 11 + DataSize in the back-pointer

    // The tag header, payload and trailing back-pointer.
    Bytes Encode() const;
    uint32_t DataSizeField() const;            // DataSize as written
};

// Where a tag landed in the image.
struct WrittenTag {
    int64_t position = 0;       // the back-pointer in front of the tag: how a tag is named
    int64_t payloadOffset = 0;  // position + 15
    int64_t nextPosition = 0;   // the element after it: its trailing back-pointer
    uint32_t dataSize = 0;      // DataSize as written
};

struct NoFileHeader {};

class FlvWriter {
public:
    FlvWriter();  // with the default FileHeader
    explicit FlvWriter(const FileHeader& header);
    explicit FlvWriter(NoFileHeader);  // an empty image, for fully raw construction

    // Appends the tag at the end of the image. Its position is the 4 bytes in front of its
    // type byte, whatever they hold (a back-pointer or garbage).
    WrittenTag AddTag(const Tag& tag);
    WrittenTag AddTag(uint8_t type, uint32_t timeMs, const Bytes& payload);
    WrittenTag AddVideoTag(uint32_t timeMs, const Bytes& payload);
    WrittenTag AddAudioTag(uint32_t timeMs, const Bytes& payload);
    WrittenTag AddScriptTag(const Bytes& payload, uint32_t timeMs = 0);

    void AppendRaw(const Bytes& bytes);  // garbage between tags, or hand-made elements
    void Truncate(uint64_t size);        // cuts the image to `size` bytes (no-op if larger)

    uint64_t Size() const { return image_.size(); }
    const Bytes& Image() const { return image_; }
    const std::vector<WrittenTag>& Tags() const { return tags_; }

    // Writes the image to `path`, replacing the file; false if it cannot be written.
    bool WriteToFile(const std::string& path) const;

private:
    Bytes image_;
    std::vector<WrittenTag> tags_;
};

// The header bytes up to and including the first back-pointer.
Bytes EncodeFileHeader(const FileHeader& header);

// Writes `bytes` to `path`, replacing the file; false if it cannot be written.
bool WriteBytesToFile(const std::string& path, const Bytes& bytes);

}  // namespace flvtest
