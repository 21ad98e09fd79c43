#include "descriptions/AacAudioConfig.h"

namespace {

constexpr uint32_t SamplingFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t ExplicitFrequencyIndex = 15;
constexpr uint32_t EscapedObjectType = 31;
constexpr uint32_t ObjectTypeLc = 2;
constexpr uint32_t ObjectTypeSbr = 5;
constexpr uint32_t ObjectTypePs = 29;
constexpr uint8_t NoProfileSpecified = 0xFE;

// Most significant bit first over a window whose end is the hard end.
class BitCursor {
public:
    BitCursor(const uint8_t* data, uint32_t size) : Data(data), Bits((uint64_t)size * 8) {}

    [[nodiscard]] bool Read(uint32_t count, uint32_t& value)
    {
        if (Bits - At < count)
            return false;
        value = 0;
        for (uint32_t i = 0; i < count; ++i, ++At)
            value = (value << 1) | ((Data[At / 8] >> (7 - At % 8)) & 1u);
        return true;
    }

private:
    const uint8_t* Data;
    uint64_t Bits;
    uint64_t At = 0;
};

bool ReadObjectType(BitCursor& bits, uint32_t& type)
{
    if (!bits.Read(5, type))
        return false;
    if (type != EscapedObjectType)
        return true;
    uint32_t extension = 0;
    if (!bits.Read(6, extension))
        return false;
    type = 32 + extension;
    return true;
}

bool ReadFrequency(BitCursor& bits, uint32_t& rate)
{
    uint32_t index = 0;
    if (!bits.Read(4, index))
        return false;
    if (index == ExplicitFrequencyIndex)
        return bits.Read(24, rate);
    if (index >= sizeof SamplingFrequencies / sizeof SamplingFrequencies[0])
        return false;
    rate = SamplingFrequencies[index];
    return true;
}

} // namespace

bool AacAudioConfig::Read(const uint8_t* config, uint32_t size)
{
    if (!config)
        return false;
    BitCursor bits(config, size);
    uint32_t channelConfiguration = 0;
    if (!ReadObjectType(bits, ObjectType) || !ReadFrequency(bits, CoreRate) || !bits.Read(4, channelConfiguration))
        return false;
    // channelConfiguration 7 is 7.1: eight channels.
    Channels = channelConfiguration == 7 ? 8 : channelConfiguration;
    CoreObjectType = ObjectType;
    Sbr = ObjectType == ObjectTypeSbr || ObjectType == ObjectTypePs;
    Ps = ObjectType == ObjectTypePs;
    if (Sbr) {
        uint32_t extensionRate = 0;
        if (!ReadFrequency(bits, extensionRate) || !ReadObjectType(bits, CoreObjectType))
            return false;
    }
    return true;
}

uint8_t AacAudioConfig::ProfileLevelIndication() const
{
    if (CoreObjectType != ObjectTypeLc || Channels == 0)
        return NoProfileSpecified;
    if (Ps)
        return Channels == 1 && CoreRate <= 24000 ? 0x30 : NoProfileSpecified; // HE-AAC v2 Profile L2
    if (Sbr)
        return Channels <= 2 && CoreRate <= 24000 ? 0x2C : NoProfileSpecified; // HE-AAC Profile L2
    if (Channels <= 2 && CoreRate <= 48000)
        return 0x29; // AAC Profile L2
    if (Channels <= 6 && CoreRate <= 48000)
        return 0x2A; // L4: up to 5.1
    if (Channels <= 6 && CoreRate <= 96000)
        return 0x2B; // L5
    return NoProfileSpecified;
}
