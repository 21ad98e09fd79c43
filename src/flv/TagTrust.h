// The order of trust in what a file says, written down once. The opening walk, the tail read,
// the seek's scans and the backward steps all decide by it:
//  1. The chain: a tag is a tag when its header is valid (type 8, 9 or 18 with the reserved and
//     filter bits clear, a DataSize whose payload lies inside the data) and the chain goes on
//     after it: the next elements' headers are valid too, or the data ends there. A tag met
//     by a byte scan, or behind a back-pointer that does not agree, needs the StreamID 0 the
//     format prescribes and two more headers whose back-pointers agree, or three more with
//     StreamIDs of 0 (FLVParser::IsValidTagAt, TagTrust.cpp); a tag walked to from the one
//     before, whose back-pointer agrees, needs one (FLVParser::ContinuesChain).
//  2. The time stamps, with TimestampExtended as their top byte where the writer sets it.
//  3. The back-pointers: a hint that may speed a step back or back up a candidate found by a
//     byte scan, never a reason to refuse a tag the chain holds.
//  4. The file header's flags and the metadata: hints of what there is and how long it lasts.
#pragma once

#include <cstdint>

#include "flv/FLVTagHeader.h"

namespace TagTrust {

// The whole byte is compared: a byte with a reserved or the filter bit set is no tag we read.
[[nodiscard]] inline bool IsTagType(uint8_t type)
{
    return type == FLVTagAudio || type == FLVTagVideo || type == FLVTagScript;
}
[[nodiscard]] inline bool IsMediaType(uint8_t type) { return type == FLVTagAudio || type == FLVTagVideo; }

// The position of the element after the tag at `position`.
[[nodiscard]] inline int64_t NextElement(int64_t position, const FLVTagHeader& header)
{
    return position + FLVPayloadOffset + (int64_t)header.DataSize;
}

// Rung 3: the back-pointer in front of `next` names the tag before it exactly.
[[nodiscard]] inline bool BackPointerNames(const FLVTagHeader& next, const FLVTagHeader& before)
{
    return next.PreviousTagSize == before.DataSize + FLVTagHeaderSize;
}
// The same, or 0: the value some writers give every back-pointer, which says nothing.
[[nodiscard]] inline bool BackPointerAgrees(const FLVTagHeader& next, const FLVTagHeader& before)
{
    return next.PreviousTagSize == 0 || BackPointerNames(next, before);
}

// Rung 2: the writer's top byte of the time, 0 where it is not set.
[[nodiscard]] inline uint8_t TimestampExtended(const FLVTagHeader& header) { return (uint8_t)(header.ExtStreamID >> 24); }

// The 24-bit StreamID, always 0 by the format.
[[nodiscard]] inline uint32_t StreamId(const FLVTagHeader& header) { return header.ExtStreamID & 0xFFFFFFu; }

} // namespace TagTrust
