#include "bitstream/FlacStreamInfo.h"

#include <cstring>

#include "bitstream/BitCursor.h"

namespace {

constexpr uint32_t MetadataBlockHeaderSize = 4;
constexpr uint32_t MaxSampleRate = 655350;
constexpr uint32_t MinBlockSize = 16;

// The offset of the block's 34 bytes, past the optional marker and metadata block header.
bool FindBlock(const uint8_t* data, uint32_t size, uint32_t& offset)
{
    offset = 0;
    if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0)
        offset = 4;
    if (size - offset == FlacStreamInfoSize)
        return offset == 0; // after the marker, the block header must follow
    if (size - offset < MetadataBlockHeaderSize + FlacStreamInfoSize)
        return false;
    const uint8_t* header = data + offset;
    const uint32_t length = ((uint32_t)header[1] << 16) | ((uint32_t)header[2] << 8) | header[3];
    if ((header[0] & 0x7F) != 0 || length != FlacStreamInfoSize)
        return false;
    offset += MetadataBlockHeaderSize;
    return true;
}

} // namespace

bool ReadFlacStreamInfo(const uint8_t* data, uint32_t size, FlacStreamInfo& out)
{
    uint32_t offset = 0;
    if (!FindBlock(data, size, offset))
        return false;
    BitCursor bits(data + offset, FlacStreamInfoSize);
    uint32_t minBlock = 0, maxBlock = 0, rate = 0, channels = 0, bits1 = 0, high = 0, low = 0;
    if (!bits.Read(16, minBlock) || !bits.Read(16, maxBlock) || !bits.Skip(48) || !bits.Read(20, rate) ||
        !bits.Read(3, channels) || !bits.Read(5, bits1) || !bits.Read(4, high) || !bits.Read(32, low))
        return false;
    if (rate == 0 || rate > MaxSampleRate || minBlock < MinBlockSize || maxBlock < minBlock)
        return false;
    out.MinBlockSize = minBlock;
    out.MaxBlockSize = maxBlock;
    out.SampleRate = rate;
    out.Channels = channels + 1;
    out.BitsPerSample = bits1 + 1;
    out.TotalSamples = ((uint64_t)high << 32) | low;
    out.Offset = offset;
    return true;
}
