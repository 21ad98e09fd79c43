// The source's playback rate and whether it is thinned, in one atomic word: SetRate writes both
// under the source's lock, GetRate reads them without it and so never pairs the rate of one
// SetRate with the thinning of another.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

class RateSetting {
public:
    void Store(float rate, bool thin) { Bits.store(Pack(rate, thin)); }
    void Load(float& rate, bool& thin) const
    {
        const uint64_t bits = Bits.load();
        const uint32_t rateBits = (uint32_t)bits;
        std::memcpy(&rate, &rateBits, sizeof rate);
        thin = (bits >> 32) != 0;
    }

private:
    static uint64_t Pack(float rate, bool thin)
    {
        uint32_t rateBits = 0;
        std::memcpy(&rateBits, &rate, sizeof rate);
        return (uint64_t)thin << 32 | rateBits;
    }
    // Eight bytes: a lock-free exchange on the 32-bit targets too.
    std::atomic<uint64_t> Bits{Pack(1.0f, false)};
};
