// The fields of an AAC AudioSpecificConfig (ISO/IEC 14496-3) that the platform's AAC media
// type carries: the core stream's rate and channels, before SBR and PS are applied.
#pragma once

#include <cstdint>

struct AacAudioConfig {
    uint32_t ObjectType = 0;   // audioObjectType; 5 (SBR) and 29 (PS) name the core's below
    uint32_t CoreObjectType = 0;
    uint32_t CoreRate = 0;     // samples per second of the core stream
    uint32_t Channels = 0;     // 0: a program config element says, not channelConfiguration
    bool Sbr = false;          // signalled explicitly
    bool Ps = false;

    // False when the config is cut short or holds a reserved sampling frequency index.
    [[nodiscard]] bool Read(const uint8_t* config, uint32_t size);
    // audioProfileLevelIndication for the lowest level that holds the stream: AAC Profile,
    // High Efficiency AAC Profile or its version 2; 0xFE ("no audio profile specified") for
    // anything else.
    uint8_t ProfileLevelIndication() const;
};
