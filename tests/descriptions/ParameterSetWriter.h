// Builders for H.264 and H.265 parameter sets: a bit writer with Exp-Golomb codes, the
// emulation-prevention rule, and the sequence parameter set syntax with named fields.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/FlvBytes.h"

namespace flvtest {

class BitWriter {
public:
    BitWriter& Bits(int n, uint64_t value); // u(n), most significant bit first, n up to 64
    BitWriter& Flag(bool value) { return Bits(1, value ? 1 : 0); }
    BitWriter& UE(uint64_t value);           // ue(v), values up to 2^32 - 2 and beyond
    BitWriter& SE(int64_t value);            // se(v)
    // rbsp_trailing_bits(): a 1 bit, then zero bits to the byte boundary.
    BitWriter& TrailingBits();
    int64_t BitCount() const { return Count; }
    // The bits written, the last byte padded with zero bits.
    Bytes ToBytes() const;

private:
    Bytes Out;
    int64_t Count = 0;
};

// Inserts 0x03 after every two zero bytes that are followed by a byte of 0 to 3. positions,
// when given, receives the index in the output of every inserted byte.
Bytes AddEmulationPrevention(const Bytes& rbsp, std::vector<size_t>* positions = nullptr);

// 00 00 01 and the unit, for each unit.
Bytes AnnexB(const std::vector<Bytes>& units);

// seq_parameter_set_data() of H.264 up to the cropping fields, then vui_parameters_present_flag 0.
struct H264Sps {
    uint8_t nalHeader = 0x67;  // nal_ref_idc 3, nal_unit_type 7
    uint32_t profileIdc = 100;
    uint32_t constraintFlags = 0; // the 8 bits after profile_idc
    uint32_t levelIdc = 40;
    uint64_t spsId = 0;
    uint64_t chromaFormatIdc = 1;  // written only for profile_idc >= 100
    bool separateColourPlane = false;
    uint64_t bitDepthLumaMinus8 = 0;
    uint64_t bitDepthChromaMinus8 = 0;
    bool qpprimeYZeroTransformBypass = false;
    // When set, seq_scaling_matrix_present_flag 1 and one entry per list (eight): empty for a
    // list that is not present, else the delta_scale values written for it.
    std::optional<std::vector<std::vector<int64_t>>> scalingLists;
    uint64_t log2MaxFrameNumMinus4 = 0;
    uint64_t picOrderCntType = 0;
    uint64_t log2MaxPicOrderCntLsbMinus4 = 2;
    bool deltaPicOrderAlwaysZero = false;
    int64_t offsetForNonRefPic = 0;
    int64_t offsetForTopToBottomField = 0;
    std::optional<uint64_t> numRefFramesInPicOrderCntCycle; // written instead of the count of offsets
    std::vector<int64_t> offsetForRefFrame;
    uint64_t maxNumRefFrames = 1;
    bool gapsInFrameNumAllowed = false;
    uint64_t picWidthInMbsMinus1 = 0;
    uint64_t picHeightInMapUnitsMinus1 = 0;
    bool frameMbsOnly = true;
    bool mbAdaptiveFrameField = false;
    bool direct8x8Inference = true;
    // left, right, top, bottom; frame_cropping_flag 1 when set.
    std::optional<std::vector<uint64_t>> crop;

    // The bits after the NAL unit header, with rbsp_trailing_bits. widthBits, when given,
    // receives the bit range [first, end) of pic_width_in_mbs_minus1.
    Bytes Rbsp(std::pair<int64_t, int64_t>* widthBits = nullptr) const;
    // The NAL unit: header byte and the RBSP with emulation prevention.
    Bytes Nalu() const;
};

// seq_parameter_set_rbsp() of H.265 up to the conformance window, then the fields that follow
// with neutral values.
struct H265Sps {
    uint32_t vpsId = 0;
    uint32_t maxSubLayersMinus1 = 0;
    bool temporalIdNesting = true;
    uint32_t generalProfileIdc = 1;
    uint32_t generalLevelIdc = 120;
    // Per sub-layer below the highest: sub_layer_profile_present_flag, sub_layer_level_present_flag.
    std::vector<std::pair<bool, bool>> subLayerFlags;
    uint64_t spsId = 0;
    uint64_t chromaFormatIdc = 1;
    bool separateColourPlane = false;
    uint64_t picWidthInLumaSamples = 1920;
    uint64_t picHeightInLumaSamples = 1088;
    // left, right, top, bottom; conformance_window_flag 1 when set.
    std::optional<std::vector<uint64_t>> confWindow;

    Bytes Rbsp() const;
    // The two-byte header (type 33) and the RBSP with emulation prevention.
    Bytes Nalu() const;
};

// Minimal H.265 video and picture parameter sets: two-byte header and a short payload.
Bytes H265Vps();
Bytes H265Pps();
// Minimal H.264 picture parameter set.
Bytes H264Pps();

}  // namespace flvtest
