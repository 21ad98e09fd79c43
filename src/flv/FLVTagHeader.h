// The in-memory records of the FLV file header and of one tag header.
#pragma once

#include <cstdint>

struct FLVFileHeader {
    uint8_t Signature[3] = {};
    uint8_t Version = 0;
    uint8_t TypeFlags = 0;
    uint32_t DataOffset = 0; // position of the first tag's back-pointer
};

// One tag together with the back-pointer in front of it; copied by value.
struct FLVTagHeader {
    uint32_t PreviousTagSize = 0;
    uint8_t TagType = 0;
    uint32_t DataSize = 0;  // the 24-bit field
    uint32_t TimeStamp = 0; // the 24-bit field, later extended past its wrap
    uint32_t ExtStreamID = 0; // TimestampExtended and StreamID as one number; unused
};

// The tag header is 11 bytes; with the back-pointer in front of it, a tag's payload starts
// 15 bytes after its position.
constexpr uint32_t FLVTagHeaderSize = 11;
constexpr int64_t FLVPayloadOffset = 15;

// The file header's TypeFlags bits, also the bits of the media types a scan found.
namespace FLVTypeFlags {
constexpr uint8_t Video = 0x01;
constexpr uint8_t Audio = 0x04;
constexpr uint8_t Media = Video | Audio;
} // namespace FLVTypeFlags

enum FLVTagType : uint8_t {
    FLVTagAudio = 8,
    FLVTagVideo = 9,
    FLVTagScript = 18,
};
