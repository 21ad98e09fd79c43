/*
 * Assembles FLV images in memory and writes them to disk. The image starts as the encoded file
 * header, or empty, and grows at its end as tags and raw bytes are appended. The shorter tag
 * methods funnel into the one taking a Tag, which computes offsets before appending and records
 * them. An encoded tag carries its own trailing back-pointer, which then stands in front of the
 * next tag.
 */
#include "support/FlvWriter.h"

#include <fstream>

namespace flvtest {

namespace {

constexpr uint32_t kTagHeaderSize = 11;
constexpr int64_t kPayloadFromPosition = 15;  // back-pointer (4) + tag header (11)

}  // namespace

Bytes EncodeFileHeader(const FileHeader& header) {
    Bytes out = Join({Text(header.signature), U8(header.version), U8(header.typeFlags),
                      U32(header.dataOffset)});
    // Only grows the header: dataOffset 11 adds two zero bytes after the usual nine, while a value
    // below the written length cuts nothing.
    if (out.size() < header.dataOffset) out.resize(header.dataOffset, 0);
    Append(out, U32(header.previousTagSize0));
    return out;
}

uint32_t Tag::DataSizeField() const {
    // The mask applies to an override too, and the result also feeds the default back-pointer, so
    // both agree on the size written.
    return dataSize.value_or(static_cast<uint32_t>(payload.size())) & 0xFFFFFFu;
}

Bytes Tag::Encode() const {
    const uint32_t size = DataSizeField();
    const uint8_t extended = timestampExtended.value_or(static_cast<uint8_t>(timeMs >> 24));
    return Join({U8(type), U24(size), U24(timeMs), U8(extended), U24(streamId), payload,
                 U32(previousTagSize.value_or(kTagHeaderSize + size))});
}

FlvWriter::FlvWriter() : FlvWriter(FileHeader()) {}

FlvWriter::FlvWriter(const FileHeader& header) : image_(EncodeFileHeader(header)) {}

FlvWriter::FlvWriter(NoFileHeader) {}

WrittenTag FlvWriter::AddTag(const Tag& tag) {
    WrittenTag written;
    // Must run before the append. The 13-byte default header puts the first tag at 13 - 4 = 9; the
    // cast keeps an image under four bytes from wrapping around.
    written.position = static_cast<int64_t>(image_.size()) - 4;
    written.payloadOffset = written.position + kPayloadFromPosition;
    // Uses the real payload length, so an overridden DataSize does not move it.
    written.nextPosition = written.payloadOffset + static_cast<int64_t>(tag.payload.size());
    written.dataSize = tag.DataSizeField();
    Append(image_, tag.Encode());
    tags_.push_back(written);
    return written;
}

WrittenTag FlvWriter::AddTag(uint8_t type, uint32_t timeMs, const Bytes& payload) {
    Tag tag;
    tag.type = type;
    tag.timeMs = timeMs;
    tag.payload = payload;
    return AddTag(tag);
}

WrittenTag FlvWriter::AddVideoTag(uint32_t timeMs, const Bytes& payload) {
    return AddTag(TagType::Video, timeMs, payload);
}

WrittenTag FlvWriter::AddAudioTag(uint32_t timeMs, const Bytes& payload) {
    return AddTag(TagType::Audio, timeMs, payload);
}

WrittenTag FlvWriter::AddScriptTag(const Bytes& payload, uint32_t timeMs) {
    return AddTag(TagType::Script, timeMs, payload);
}

void FlvWriter::AppendRaw(const Bytes& bytes) { Append(image_, bytes); }

void FlvWriter::Truncate(uint64_t size) {
    if (size < image_.size()) image_.resize(static_cast<size_t>(size));
}

bool FlvWriter::WriteToFile(const std::string& path) const { return WriteBytesToFile(path, image_); }

bool WriteBytesToFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so a failure there still reaches the result.
    file.close();
    return !file.fail();
}

}  // namespace flvtest
