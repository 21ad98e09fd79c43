// The frame size from a VP9 key frame's uncompressed header (VP9 Bitstream and Decoding
// Process, 6.2): the VP9 codec configuration record holds none.
#pragma once

#include <cstdint>

struct Vp9FrameHeader {
    uint32_t Profile = 0;
    bool KeyFrame = false;
    uint32_t Width = 0;  // key frames only
    uint32_t Height = 0;
};

// true when the header was read far enough to tell a key frame (with its size) from another
// frame; false for a bad frame marker or sync code, a reserved bit set, or a cut header.
[[nodiscard]] bool ReadVp9FrameHeader(const uint8_t* frame, uint32_t size, Vp9FrameHeader& out);
