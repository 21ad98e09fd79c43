#include "support/FlvBytes.h"

#include <cstring>

namespace flvtest {

namespace {

Bytes BigEndian(uint64_t value, uint32_t byteCount) {
    Bytes out(byteCount);
    for (uint32_t i = 0; i < byteCount; ++i) {
        out[byteCount - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return out;
}

}  // namespace

Bytes U8(uint8_t value) { return Bytes{value}; }
Bytes U16(uint16_t value) { return BigEndian(value, 2); }
Bytes U24(uint32_t value) { return BigEndian(value & 0xFFFFFFu, 3); }
Bytes U32(uint32_t value) { return BigEndian(value, 4); }
Bytes U64(uint64_t value) { return BigEndian(value, 8); }

Bytes Double(double value) {
    uint64_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "double must be 64-bit");
    std::memcpy(&bits, &value, sizeof(bits));
    return U64(bits);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

void Append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

}  // namespace flvtest
