// The head of an AC-3 or E-AC-3 sync frame (ATSC A/52, 5.3 and E.1.2): rate, channels and
// bit rate of the stream it starts.
#pragma once

#include <cstdint>

struct Ac3SyncFrame {
    bool Enhanced = false;   // E-AC-3: bsid 11 to 16
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;   // the full-bandwidth channels of acmod, and the LFE channel
    uint32_t ChannelMask = 0; // the platform's speaker bits for acmod and lfeon
    uint32_t BitRate = 0;    // bit/s
    uint32_t FrameSize = 0;  // bytes
};

// false for a missing sync word, a reserved sample rate, frame size code or stream type, a
// bsid above 16 (up to 10 is AC-3, 11 to 16 E-AC-3), or a head cut short.
[[nodiscard]] bool ReadAc3SyncFrame(const uint8_t* data, uint32_t size, Ac3SyncFrame& out);
