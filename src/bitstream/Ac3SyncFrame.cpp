#include "bitstream/Ac3SyncFrame.h"

#include "bitstream/BitCursor.h"

namespace {

constexpr uint32_t SyncWord = 0x0B77;
constexpr uint32_t Ac3Rates[3] = {48000, 44100, 32000};
constexpr uint32_t Eac3HalfRates[3] = {24000, 22050, 16000};
// kbit/s by frmsizecod / 2.
constexpr uint32_t Ac3BitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
// Words per frame at 44.1 kHz, by frmsizecod / 2: odd codes add one word.
constexpr uint32_t Ac3Words441[19] = {69, 87, 104, 121, 139, 174, 208, 243, 278, 348,
                                      417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
constexpr uint32_t BlocksPerFrame[4] = {1, 2, 3, 6};
constexpr uint32_t SamplesPerBlock = 256;

// Full-bandwidth channels by acmod, and their speakers (front left 0x1, right 0x2, centre
// 0x4, back left 0x10, back right 0x20, back centre 0x100; LFE 0x8).
constexpr uint32_t AcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr uint32_t AcmodMasks[8] = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
constexpr uint32_t LfeMask = 0x8;

void SetChannels(Ac3SyncFrame& out, uint32_t acmod, uint32_t lfeon)
{
    out.Channels = AcmodChannels[acmod] + lfeon;
    out.ChannelMask = AcmodMasks[acmod] | (lfeon ? LfeMask : 0);
}

bool ReadAc3(BitCursor& bits, Ac3SyncFrame& out)
{
    uint32_t fscod = 0, frmsizecod = 0, bsid = 0, acmod = 0, lfeon = 0;
    if (!bits.Skip(16) || !bits.Read(2, fscod) || !bits.Read(6, frmsizecod) || !bits.Read(5, bsid) ||
        !bits.Skip(3) || !bits.Read(3, acmod))
        return false;
    if (fscod == 3 || frmsizecod >= 38)
        return false;
    // cmixlev, surmixlev and dsurmod stand before lfeon when the channels have them.
    uint32_t skipped = 0;
    if ((acmod & 1) && acmod != 1)
        skipped += 2;
    if (acmod & 4)
        skipped += 2;
    if (acmod == 2)
        skipped += 2;
    if (!bits.Skip(skipped) || !bits.Read(1, lfeon))
        return false;
    out.Enhanced = false;
    out.SampleRate = Ac3Rates[fscod];
    out.BitRate = Ac3BitRates[frmsizecod >> 1] * 1000;
    const uint32_t index = frmsizecod >> 1;
    out.FrameSize = fscod == 0 ? 4 * Ac3BitRates[index] : fscod == 2 ? 6 * Ac3BitRates[index]
                                                                        : 2 * (Ac3Words441[index] + (frmsizecod & 1));
    SetChannels(out, acmod, lfeon);
    return true;
}

bool ReadEac3(BitCursor& bits, Ac3SyncFrame& out)
{
    uint32_t strmtyp = 0, frmsiz = 0, fscod = 0, numblkscod = 3, acmod = 0, lfeon = 0;
    if (!bits.Read(2, strmtyp) || !bits.Skip(3) || !bits.Read(11, frmsiz) || !bits.Read(2, fscod))
        return false;
    uint32_t rate = 0;
    if (fscod == 3) {
        uint32_t fscod2 = 0;
        if (!bits.Read(2, fscod2) || fscod2 == 3)
            return false;
        rate = Eac3HalfRates[fscod2];
    } else {
        if (!bits.Read(2, numblkscod))
            return false;
        rate = Ac3Rates[fscod];
    }
    if (strmtyp == 3 || !bits.Read(3, acmod) || !bits.Read(1, lfeon))
        return false;
    out.Enhanced = true;
    out.SampleRate = rate;
    out.FrameSize = (frmsiz + 1) * 2;
    const uint64_t samples = (uint64_t)BlocksPerFrame[numblkscod] * SamplesPerBlock;
    out.BitRate = (uint32_t)((uint64_t)out.FrameSize * 8 * rate / samples);
    SetChannels(out, acmod, lfeon);
    return true;
}

} // namespace

bool ReadAc3SyncFrame(const uint8_t* data, uint32_t size, Ac3SyncFrame& out)
{
    // bsid lies 40 bits in for both forms, and tells them apart.
    BitCursor peek(data, size);
    uint32_t sync = 0, bsid = 0;
    if (!peek.Read(16, sync) || sync != SyncWord || !peek.Skip(24) || !peek.Read(5, bsid))
        return false;
    BitCursor bits(data, size);
    if (!bits.Skip(16))
        return false;
    if (bsid <= 10)
        return ReadAc3(bits, out);
    if (bsid >= 11 && bsid <= 16)
        return ReadEac3(bits, out);
    return false;
}
