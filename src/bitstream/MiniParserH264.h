// Finds the first H.264 sequence parameter set in a start-code stream fed in chunks and
// takes the picture size from it.
#pragma once

#include "bitstream/MiniParser.h"

// The CBuffer base is the Pending buffer: bytes to be scanned again with the next chunk.
class CMiniParserH264 : public CMiniParser, protected CBuffer {
public:
    CMiniParserH264() = default;

    [[nodiscard]] int32_t Parse(const uint8_t* data, int32_t length) override;

    const CBuffer& Pending() const { return *this; }
};
