// The Opus identification header (RFC 7845, 5.1), the configuration of an Opus stream.
#pragma once

#include <cstdint>

struct OpusHeader {
    uint32_t Channels = 0;
    uint32_t PreSkip = 0;    // samples at 48 kHz to drop at the start
    uint32_t InputRate = 0;  // the encoder's input rate: informative, decoding runs at 48 kHz
    uint32_t MappingFamily = 0;
    uint32_t Size = 0;       // bytes the header takes, the channel mapping table included
};

// true for an "OpusHead" of a major version 0, one channel or more (at most two for mapping
// family 0) and, for another family, its whole channel mapping table.
[[nodiscard]] bool ReadOpusHeader(const uint8_t* data, uint32_t size, OpusHeader& out);
