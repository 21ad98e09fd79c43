// The small H.264 parameter-set library: finds the first sequence parameter set in a
// start-code stream and derives the picture size from it.
#pragma once

#include <cstdint>

struct Q264PictureSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool FrameMbsOnly = true; // false: the coded pictures may be fields
};

enum Q264Result : int32_t {
    Q264Decoded = 0,
    Q264NotDecodable = 2, // no sequence parameter set, or none that can be decoded
    Q264Incomplete = 7,   // a sequence parameter set has begun but its end is not in the data
};

// The payload of a sequence parameter set must fit the working buffer.
constexpr int32_t Q264WorkingBufferSize = 524288;

// Decodes the first NAL unit with forbidden_zero_bit 0 and nal_unit_type 7. results is
// written only when the answer is Q264Decoded.
[[nodiscard]] int32_t DecodeSPS(Q264PictureSize& results, const uint8_t* data, int32_t length);

// Copies length bytes to out, dropping every 0x03 that follows two zero bytes (the count of
// zeros restarts after it); returns the bytes written. out holds at least length bytes.
[[nodiscard]] int32_t Q264RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out);

// The length of the RBSP without its trailing zero bytes.
[[nodiscard]] int32_t RBSPtoSODB(const uint8_t* rbsp, int32_t length);
