// The FLAC STREAMINFO metadata block (the FLAC format, "METADATA_BLOCK_STREAMINFO"): the
// configuration of a FLAC stream.
#pragma once

#include <cstdint>

struct FlacStreamInfo {
    uint32_t MinBlockSize = 0;
    uint32_t MaxBlockSize = 0;
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint32_t BitsPerSample = 0;
    uint64_t TotalSamples = 0;
    uint32_t Offset = 0; // where the 34 bytes of the block start in the data given
};

constexpr uint32_t FlacStreamInfoSize = 34;

// The block bare, behind its 4-byte metadata block header, or behind "fLaC" and that header.
// false for a block cut short, a sample rate of 0 or above 655350 Hz, block sizes below 16 or
// a minimum above the maximum, or a metadata block header that is not STREAMINFO's.
[[nodiscard]] bool ReadFlacStreamInfo(const uint8_t* data, uint32_t size, FlacStreamInfo& out);
