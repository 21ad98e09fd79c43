// Enhanced FLV fixtures shared by the tests of the header readers, the descriptions and the
// stream: codec headers that Debian's ffmpeg wrote, and the payload of a single-track tag.
#pragma once

#include <cstdint>

#include "support/FlvBytes.h"

namespace flvtest {

// A payload of the first byte, the FourCC and the body, as a single-track enhanced tag has.
inline Bytes WithFourCC(uint8_t first, const char* fourcc, const Bytes& body)
{
    Bytes payload = {first, (uint8_t)fourcc[0], (uint8_t)fourcc[1], (uint8_t)fourcc[2], (uint8_t)fourcc[3]};
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// libopus, stereo, 48 kHz: pre-skip 312.
inline const Bytes OpusHead = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 0x01, 0x02,
                               0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0};
// flac, mono, 44.1 kHz, 16 bits: blocks of 4608.
inline const Bytes StreamInfo = {0x12, 0x00, 0x12, 0x00, 0x00, 0x02, 0xf1, 0x00, 0x04, 0xf3, 0x0a, 0xc4,
                                 0x40, 0xf0, 0x00, 0x00, 0xac, 0x44, 0x9b, 0xa9, 0x5e, 0x85, 0x71, 0x24,
                                 0x35, 0x5c, 0x11, 0x33, 0x0d, 0x32, 0x7e, 0xb6, 0x6b, 0x24};
// ac3, 5.1 at 48 kHz, 384 kbit/s.
inline const Bytes Ac3Frame = {0x0b, 0x77, 0x14, 0x4d, 0x1c, 0x40, 0xeb, 0xf8,
                               0x40, 0x3e, 0xff, 0x74, 0xfe, 0x1e, 0x10, 0x80};
// eac3, stereo at 44.1 kHz, frames of 416 bytes: 95550 bit/s, as ffprobe says.
inline const Bytes Eac3Frame = {0x0b, 0x77, 0x00, 0xcf, 0x74, 0x87, 0xc0, 0x00,
                                0x20, 0xfc, 0x21, 0x08, 0x31, 0x20, 0x11, 0x06};

// The AV1CodecConfigurationRecord of the corpus (libaom, 176 x 144): its sequence header OBU
// holds 175 and 143.
inline const Bytes Av1Record = {0x81, 0x00, 0x0c, 0x00, 0x0a, 0x0b, 0x00, 0x00, 0x00,
                                0x03, 0xbd, 0x7c, 0x79, 0xb5, 0xf3, 0x00, 0x80};
// A VPCodecConfigurationRecord (profile 0, level 1, 8 bits), and the first bytes of a key frame
// of the corpus (libvpx, profile 0, 176 x 144).
inline const Bytes Vp9Record = {0x01, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x82, 0x02, 0x02, 0x02, 0x00, 0x00};
inline const Bytes Vp9KeyFrame = {0x82, 0x49, 0x83, 0x42, 0x00, 0x0a, 0xf0, 0x08, 0xf6, 0x06, 0x38, 0x24};

} // namespace flvtest
