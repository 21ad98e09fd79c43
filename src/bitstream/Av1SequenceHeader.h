// The picture size from an AV1 sequence header OBU (AV1 Bitstream and Decoding Process, 5.5),
// found among the OBUs of an AV1CodecConfigurationRecord or of a temporal unit.
#pragma once

#include <cstdint>

struct Av1SequenceHeader {
    uint32_t Profile = 0;
    uint32_t MaxWidth = 0;  // max_frame_width_minus_1 + 1
    uint32_t MaxHeight = 0; // max_frame_height_minus_1 + 1
};

// The OBUs of a run of bytes, each with its size field or running to the end. true when a
// sequence header was found and read whole; false for none, or one cut short or malformed.
[[nodiscard]] bool FindAv1SequenceHeader(const uint8_t* obus, uint32_t size, Av1SequenceHeader& out);

// The AV1CodecConfigurationRecord (marker, version 1, four bytes, then its OBUs).
[[nodiscard]] bool ReadAv1CodecConfiguration(const uint8_t* record, uint32_t size, Av1SequenceHeader& out);
