#include "bitstream/Q264BitReader.h"

Q264BitReader::Q264BitReader(const uint8_t* data, int32_t length, PastEnd pastEnd, bool skipEmulationPrevention)
    : Data(data), Length(data && length > 0 ? length : 0), PastEndRule(pastEnd),
      SkipEmulationPrevention(skipEmulationPrevention)
{
}

bool Q264BitReader::LoadByte()
{
    if (SkipEmulationPrevention && Zeros >= 2 && Next < Length && Data[Next] == 0x03) {
        ++Next;
        Zeros = 0;
    }
    if (Next >= Length)
        return false;
    Current = Data[Next++];
    Zeros = Current == 0 ? Zeros + 1 : 0;
    BitsLeft = 8;
    return true;
}

int32_t Q264BitReader::NextBit()
{
    if (BitsLeft == 0 && !LoadByte()) {
        WentPastEnd = true;
        return -1;
    }
    --BitsLeft;
    return (int32_t)((Current >> BitsLeft) & 1u);
}

uint32_t Q264BitReader::ReadBits(int32_t n)
{
    uint32_t value = 0;
    bool missing = false;
    for (int32_t i = 0; i < n && i < 32; ++i) {
        int32_t bit = NextBit();
        if (bit < 0) {
            missing = true;
            bit = 0;
        }
        value = (value << 1) | (uint32_t)bit;
    }
    if (missing && PastEndRule == PastEnd::WholeReadIsZero)
        return 0;
    return value;
}

void Q264BitReader::SkipBits(int32_t n)
{
    for (; n > 0; n -= 32)
        ReadBits(n < 32 ? n : 32);
}

uint32_t Q264BitReader::ReadUE()
{
    int32_t leadingZeros = 0;
    for (;;) {
        int32_t bit = NextBit();
        if (bit < 0)
            return 0;
        if (bit == 1)
            break;
        if (++leadingZeros > 31) {
            IsInvalid = true;
            return 0;
        }
    }
    bool wasPastEnd = WentPastEnd;
    WentPastEnd = false;
    uint32_t suffix = ReadBits(leadingZeros);
    bool suffixShort = WentPastEnd;
    WentPastEnd = wasPastEnd || suffixShort;
    if (suffixShort && PastEndRule == PastEnd::WholeReadIsZero)
        return 0;
    // At most 2^31 - 1 + 2^31 - 1: fits 32 bits.
    return (uint32_t)(((uint64_t)1 << leadingZeros) - 1 + suffix);
}

int32_t Q264BitReader::ReadSE()
{
    uint32_t k = ReadUE();
    // |value| is at most 2^31 - 1 for any k below 2^32 - 1.
    int64_t magnitude = ((int64_t)k + 1) / 2;
    return (int32_t)((k & 1u) ? magnitude : -magnitude);
}
