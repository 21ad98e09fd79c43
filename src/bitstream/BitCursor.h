// Big-endian bit fields from a buffer in memory, never past its end: a read that would run
// past it fails and leaves the cursor exhausted.
#pragma once

#include <cstdint>

class BitCursor {
public:
    BitCursor(const uint8_t* data, uint32_t size) : Data(data), SizeInBits((uint64_t)size * 8) {}

    // n is 0 to 32.
    [[nodiscard]] bool Read(uint32_t n, uint32_t& value)
    {
        value = 0;
        if (n > 32 || n > SizeInBits - Position) {
            Position = SizeInBits;
            return false;
        }
        for (uint32_t i = 0; i < n; ++i, ++Position)
            value = (value << 1) | ((Data[Position >> 3] >> (7 - (Position & 7))) & 1u);
        return true;
    }
    [[nodiscard]] bool Skip(uint32_t n)
    {
        uint32_t ignored = 0;
        while (n > 32) {
            if (!Read(32, ignored))
                return false;
            n -= 32;
        }
        return Read(n, ignored);
    }

private:
    const uint8_t* Data;
    uint64_t SizeInBits;
    uint64_t Position = 0;
};
