// Bit fields and Exp-Golomb codes from a parameter set held in memory, most significant bit
// first. The end of the data is a hard end: nothing beyond it is ever read.
#pragma once

#include <cstdint>

class Q264BitReader {
public:
    // What a read that runs past the end gives.
    enum class PastEnd {
        WholeReadIsZero, // the whole field reads as 0 (H.264 working buffer)
        BitsAreZero,     // the missing bits read as 0 (H.265 payload)
    };

    // skipEmulationPrevention: drop a 0x03 that follows two zero bytes while reading (for a
    // payload that still carries its emulation-prevention bytes). The data is not owned.
    Q264BitReader(const uint8_t* data, int32_t length, PastEnd pastEnd, bool skipEmulationPrevention);

    // u(n), n from 0 to 32.
    uint32_t ReadBits(int32_t n);
    bool ReadFlag() { return ReadBits(1) != 0; }
    void SkipBits(int32_t n);
    // ue(v). A code whose leading zeros run into the end reads as 0; one with more than 31
    // leading zeros (a value that does not fit 32 bits) reads as 0 and marks the reader Invalid.
    uint32_t ReadUE();
    // se(v), from the ue(v) code k: (k + 1) / 2 for odd k, −k / 2 for even k.
    int32_t ReadSE();

    // An Exp-Golomb code did not fit 32 bits: the data cannot be decoded.
    bool Invalid() const { return IsInvalid; }
    // Some read needed bits beyond the end.
    bool RanPastEnd() const { return WentPastEnd; }

private:
    // One bit, or -1 at the end.
    int32_t NextBit();
    bool LoadByte();

    const uint8_t* Data;
    int32_t Length;
    int32_t Next = 0;      // index of the next byte to load
    uint32_t Current = 0;  // the loaded byte
    int32_t BitsLeft = 0;  // unread bits of Current
    int32_t Zeros = 0;     // zero bytes loaded in a row, for the emulation-prevention rule
    PastEnd PastEndRule;
    bool SkipEmulationPrevention;
    bool IsInvalid = false;
    bool WentPastEnd = false;
};
