#include "bitstream/Av1SequenceHeader.h"

#include "bitstream/BitCursor.h"

namespace {

constexpr uint32_t ObuSequenceHeader = 1;
constexpr uint32_t ConfigurationHeadSize = 4;

// leb128(): at most eight bytes, each seven bits of the value.
bool ReadLeb128(const uint8_t* data, uint32_t size, uint32_t& offset, uint64_t& value)
{
    value = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (offset >= size)
            return false;
        const uint8_t byte = data[offset++];
        value |= (uint64_t)(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// uvlc(): leading zeros, then that many bits; 32 or more zeros read as the largest value.
bool SkipUvlc(BitCursor& bits)
{
    uint32_t leadingZeros = 0, bit = 0;
    for (;;) {
        if (!bits.Read(1, bit))
            return false;
        if (bit)
            break;
        ++leadingZeros;
    }
    return leadingZeros >= 32 || bits.Skip(leadingZeros);
}

bool ReadSequenceHeaderObu(const uint8_t* payload, uint32_t size, Av1SequenceHeader& out)
{
    BitCursor bits(payload, size);
    uint32_t profile = 0, stillPicture = 0, reduced = 0, v = 0;
    if (!bits.Read(3, profile) || !bits.Read(1, stillPicture) || !bits.Read(1, reduced))
        return false;
    if (reduced) {
        if (!bits.Skip(5)) // seq_level_idx[0]
            return false;
    } else {
        uint32_t timingInfo = 0, decoderModelInfo = 0, bufferDelayLength = 0, initialDisplayDelay = 0;
        if (!bits.Read(1, timingInfo))
            return false;
        if (timingInfo) {
            uint32_t equalPictureInterval = 0;
            if (!bits.Skip(64) || !bits.Read(1, equalPictureInterval))
                return false;
            if (equalPictureInterval && !SkipUvlc(bits))
                return false;
            if (!bits.Read(1, decoderModelInfo))
                return false;
            if (decoderModelInfo) {
                if (!bits.Read(5, bufferDelayLength) || !bits.Skip(32 + 5 + 5))
                    return false;
                ++bufferDelayLength;
            }
        }
        uint32_t operatingPoints = 0;
        if (!bits.Read(1, initialDisplayDelay) || !bits.Read(5, operatingPoints))
            return false;
        for (uint32_t i = 0; i <= operatingPoints; ++i) {
            uint32_t level = 0;
            if (!bits.Skip(12) || !bits.Read(5, level))
                return false;
            if (level > 7 && !bits.Skip(1)) // seq_tier
                return false;
            if (decoderModelInfo) {
                if (!bits.Read(1, v))
                    return false;
                if (v && !bits.Skip(2 * bufferDelayLength + 1))
                    return false;
            }
            if (initialDisplayDelay) {
                if (!bits.Read(1, v))
                    return false;
                if (v && !bits.Skip(4))
                    return false;
            }
        }
    }
    uint32_t widthBits = 0, heightBits = 0, width = 0, height = 0;
    if (!bits.Read(4, widthBits) || !bits.Read(4, heightBits) || !bits.Read(widthBits + 1, width) ||
        !bits.Read(heightBits + 1, height))
        return false;
    out.Profile = profile;
    out.MaxWidth = width + 1;
    out.MaxHeight = height + 1;
    return true;
}

} // namespace

bool FindAv1SequenceHeader(const uint8_t* obus, uint32_t size, Av1SequenceHeader& out)
{
    uint32_t offset = 0;
    while (offset < size) {
        const uint8_t header = obus[offset++];
        if (header & 0x80) // obu_forbidden_bit
            return false;
        const uint32_t type = (header >> 3) & 0x0F;
        if (header & 0x04) { // obu_extension_flag
            if (offset >= size)
                return false;
            ++offset;
        }
        uint64_t length = size - offset;
        if ((header & 0x02) && !ReadLeb128(obus, size, offset, length)) // obu_has_size_field
            return false;
        if (length > size - offset)
            return false;
        if (type == ObuSequenceHeader)
            return ReadSequenceHeaderObu(obus + offset, (uint32_t)length, out);
        offset += (uint32_t)length;
    }
    return false;
}

bool ReadAv1CodecConfiguration(const uint8_t* record, uint32_t size, Av1SequenceHeader& out)
{
    // marker (1) and version (7 bits, 1) open the record.
    if (size < ConfigurationHeadSize || record[0] != 0x81)
        return false;
    return FindAv1SequenceHeader(record + ConfigurationHeadSize, size - ConfigurationHeadSize, out);
}
