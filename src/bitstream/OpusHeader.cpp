#include "bitstream/OpusHeader.h"

#include <cstring>

namespace {

constexpr uint32_t FixedSize = 19;
constexpr uint32_t MappingTableOffset = 21; // stream count and coupled count come first

uint32_t LittleEndian16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t LittleEndian32(const uint8_t* p) { return LittleEndian16(p) | (LittleEndian16(p + 2) << 16); }

} // namespace

bool ReadOpusHeader(const uint8_t* data, uint32_t size, OpusHeader& out)
{
    if (size < FixedSize || std::memcmp(data, "OpusHead", 8) != 0)
        return false;
    const uint32_t version = data[8];
    const uint32_t channels = data[9];
    const uint32_t family = data[18];
    // A new major version is not readable by this layout; minor versions are.
    if ((version & 0xF0) != 0 || channels == 0 || (family == 0 && channels > 2))
        return false;
    uint32_t total = FixedSize;
    if (family != 0) {
        total = MappingTableOffset + channels;
        if (size < total || data[19] == 0 || data[20] > data[19])
            return false;
    }
    out.Channels = channels;
    out.PreSkip = LittleEndian16(data + 10);
    out.InputRate = LittleEndian32(data + 12);
    out.MappingFamily = family;
    out.Size = total;
    return true;
}
