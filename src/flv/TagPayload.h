// What the first bytes of a media tag's payload say: whether it carries a picture or audio
// (rather than a decoder configuration, an end of sequence or a command) and whether it is a key
// frame that decoding can start on.
#pragma once

#include <cstdint>

#include "flv/FLVTagHeader.h"
#include "readers/IStreamReader.h"

struct TagPayloadKind {
    bool Media = false;
    bool KeyFrame = false; // a video key frame that carries a picture; every media audio tag
};

// From the payload's first two bytes (the frame or sound byte and the packet type that follows
// it for AVC, HEVC and AAC; the packet type of an Enhanced RTMP header is in the first byte).
[[nodiscard]] TagPayloadKind PayloadKindOf(uint8_t tagType, uint32_t dataSize, const uint8_t* bytes);

// Reads the two bytes at the tag; false when they cannot be read.
[[nodiscard]] bool ReadPayloadKind(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                   TagPayloadKind& kind);
