// Builders for the codec header bytes at the start of FLV audio and video tag payloads.
#pragma once

#include <cstdint>
#include <vector>

#include "support/FlvBytes.h"

namespace flvtest {

// Low nibble of the first video payload byte.
namespace VideoCodec {
constexpr uint8_t SorensonH263 = 2;
constexpr uint8_t ScreenVideo = 3;
constexpr uint8_t Vp6 = 4;
constexpr uint8_t Vp6Alpha = 5;
constexpr uint8_t ScreenVideo2 = 6;
constexpr uint8_t Avc = 7;
constexpr uint8_t Hevc = 12;
}  // namespace VideoCodec

// High nibble of the first video payload byte.
namespace FrameType {
constexpr uint8_t Key = 1;
constexpr uint8_t Inter = 2;
constexpr uint8_t DisposableInter = 3;
constexpr uint8_t GeneratedKey = 4;
constexpr uint8_t Command = 5;
}  // namespace FrameType

// Second byte of an AVC or HEVC video payload.
namespace AvcPacketType {
constexpr uint8_t SequenceHeader = 0;
constexpr uint8_t Nalu = 1;
constexpr uint8_t EndOfSequence = 2;
}  // namespace AvcPacketType

// NAL unit types of the HEVC parameter sets.
namespace HevcNalType {
constexpr uint8_t Vps = 32;
constexpr uint8_t Sps = 33;
constexpr uint8_t Pps = 34;
}  // namespace HevcNalType

// Fields of the first audio payload byte.
namespace SoundFormat {
constexpr uint8_t Pcm = 0;
constexpr uint8_t Adpcm = 1;
constexpr uint8_t Mp3 = 2;
constexpr uint8_t PcmLittleEndian = 3;
constexpr uint8_t Nellymoser16kMono = 4;
constexpr uint8_t Nellymoser8kMono = 5;
constexpr uint8_t Nellymoser = 6;
constexpr uint8_t G711ALaw = 7;
constexpr uint8_t G711MuLaw = 8;
constexpr uint8_t Aac = 10;
constexpr uint8_t Speex = 11;
}  // namespace SoundFormat
namespace SoundRate {
constexpr uint8_t Hz5512 = 0;
constexpr uint8_t Hz11025 = 1;
constexpr uint8_t Hz22050 = 2;
constexpr uint8_t Hz44100 = 3;
}  // namespace SoundRate
namespace SoundSize {
constexpr uint8_t Bits8 = 0;
constexpr uint8_t Bits16 = 1;
}  // namespace SoundSize
namespace SoundType {
constexpr uint8_t Mono = 0;
constexpr uint8_t Stereo = 1;
}  // namespace SoundType

// Second byte of an AAC audio payload.
namespace AacPacketType {
constexpr uint8_t SequenceHeader = 0;
constexpr uint8_t Raw = 1;
}  // namespace AacPacketType

// frameType << 4 | codecId (each masked to its nibble).
uint8_t VideoHeaderByte(uint8_t frameType, uint8_t codecId);

// soundFormat << 4 | soundRate << 2 | soundSize << 1 | soundType.
uint8_t AudioHeaderByte(uint8_t soundFormat, uint8_t soundRate, uint8_t soundSize,
                        uint8_t soundType);

// VP6 size adjustment: horizontal in the high nibble, vertical in the low nibble.
uint8_t Vp6AdjustmentByte(uint8_t horizontal, uint8_t vertical);

// A video payload: the header byte, then `data` as given.
Bytes VideoPayload(uint8_t frameType, uint8_t codecId, const Bytes& data);

// A VP6 payload: header byte (codec 4), adjustment byte, then the frame data.
Bytes Vp6Payload(uint8_t frameType, uint8_t adjustment, const Bytes& frame);

// An audio payload: the header byte, then `data` as given.
Bytes AudioPayload(uint8_t headerByte, const Bytes& data);

// An AAC payload: header byte (by default AAC, 44100 Hz, 16-bit, stereo), packet type, data.
Bytes AacPayload(uint8_t packetType, const Bytes& data, uint8_t headerByte = 0xAF);

// 4-byte big-endian length followed by the NAL unit, as AVC and HEVC frames store them.
Bytes LengthPrefixedNalu(const Bytes& nalu);
Bytes LengthPrefixedNalus(const std::vector<Bytes>& nalus);
// Each NAL unit behind a 4-byte start code, as the platform's H.264 and HEVC types carry them.
Bytes StartCodedNalus(const std::vector<Bytes>& nalus);

// The first five bytes of an AVC or HEVC video payload and what follows them.
struct AvcVideoPacket {
    uint8_t frameType = FrameType::Key;
    uint8_t codecId = VideoCodec::Avc;         // VideoCodec::Hevc for HEVC
    uint8_t packetType = AvcPacketType::Nalu;
    int32_t compositionTimeMs = 0;             // written as 24-bit two's complement
    Bytes data;                                // configuration record or length-prefixed NALs

    Bytes Encode() const;
};

// AVCDecoderConfigurationRecord. An HEVC record in this layout (a head whose sixth byte counts
// the units before one more count byte and unit) is sps = {vps, sps}, pps = {pps}.
struct AvcDecoderConfig {
    uint8_t configurationVersion = 1;
    uint8_t profileIndication = 66;     // AVCProfileIndication
    uint8_t profileCompatibility = 0;
    uint8_t levelIndication = 30;       // AVCLevelIndication
    uint8_t lengthSizeMinusOneByte = 0xFF;  // six reserved 1 bits, lengthSizeMinusOne = 3
    std::vector<Bytes> sps;             // count written as 0xE0 | number of SPS
    std::vector<Bytes> pps;             // count written as one byte

    // Profile, compatibility and level taken from bytes 1 to 3 of the first SPS when present.
    static AvcDecoderConfig From(std::vector<Bytes> sps, std::vector<Bytes> pps);
    Bytes Encode() const;
};

// One array of HEVCDecoderConfigurationRecord.
struct HevcNalArray {
    bool arrayCompleteness = true;
    uint8_t nalUnitType = 0;            // low 6 bits
    std::vector<Bytes> nalus;           // each written as 16-bit length + NAL unit
};

// HEVCDecoderConfigurationRecord (ISO/IEC 14496-15): a 23-byte head then the arrays.
struct HevcDecoderConfig {
    uint8_t configurationVersion = 1;
    uint8_t generalProfileSpace = 0;            // 2 bits
    bool generalTierFlag = false;
    uint8_t generalProfileIdc = 1;              // 5 bits; 1 = Main
    uint32_t generalProfileCompatibilityFlags = 0x60000000;
    uint64_t generalConstraintIndicatorFlags = 0;  // 48 bits
    uint8_t generalLevelIdc = 93;               // level 3.1
    uint16_t minSpatialSegmentationIdc = 0;     // 12 bits, after four reserved 1 bits
    uint8_t parallelismType = 0;                // 2 bits, after six reserved 1 bits
    uint8_t chromaFormat = 1;                   // 2 bits, after six reserved 1 bits; 1 = 4:2:0
    uint8_t bitDepthLumaMinus8 = 0;             // 3 bits, after five reserved 1 bits
    uint8_t bitDepthChromaMinus8 = 0;           // 3 bits, after five reserved 1 bits
    uint16_t avgFrameRate = 0;
    uint8_t constantFrameRate = 0;              // 2 bits
    uint8_t numTemporalLayers = 1;              // 3 bits
    bool temporalIdNested = true;
    uint8_t lengthSizeMinusOne = 3;             // 2 bits
    std::vector<HevcNalArray> arrays;           // count written as numOfArrays

    // Three complete arrays: VPS (32), SPS (33), PPS (34), one unit each.
    static HevcDecoderConfig From(const Bytes& vps, const Bytes& sps, const Bytes& pps);
    Bytes Encode() const;
};

// Key-frame sequence header payloads (packet type 0, composition time 0).
Bytes AvcSequenceHeaderPayload(const AvcDecoderConfig& config);
Bytes HevcSequenceHeaderPayload(const HevcDecoderConfig& config);

// A NAL-unit payload (packet type 1) with the units length-prefixed.
Bytes AvcNaluPayload(uint8_t frameType, const std::vector<Bytes>& nalus,
                     int32_t compositionTimeMs = 0, uint8_t codecId = VideoCodec::Avc);

}  // namespace flvtest
