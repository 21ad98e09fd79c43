#include "bitstream/Q264SequenceParameterSet.h"

#include "bitstream/MiniParser.h"

namespace {

constexpr int32_t AcceptedProfiles[] = {66, 77, 88, 100, 110, 122, 144};

// Values of ue(v) fields held in the signed record; every element read has a range far
// below this in the standard.
bool ReadUE(Q264BitReader& bits, int32_t& field)
{
    uint32_t value = bits.ReadUE();
    if (value > (uint32_t)INT32_MAX)
        return false;
    field = (int32_t)value;
    return true;
}

int32_t ReadFlag(Q264BitReader& bits) { return bits.ReadFlag() ? 1 : 0; }

// scaling_list() of clause 7.3.2.1.1.1; the values are not kept.
bool SkipScalingList(Q264BitReader& bits, int32_t sizeOfScalingList)
{
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (int32_t j = 0; j < sizeOfScalingList; ++j) {
        if (nextScale != 0) {
            int32_t deltaScale = bits.ReadSE();
            if (deltaScale < -128 || deltaScale > 127)
                return false;
            nextScale = (lastScale + deltaScale + 256) % 256;
        }
        if (nextScale != 0)
            lastScale = nextScale;
    }
    return true;
}

} // namespace

bool Q264ReadSequenceParameterSet(Q264BitReader& bits, Q264SequenceParameterSet& sps)
{
    sps.profile_idc = (int32_t)bits.ReadBits(8);
    sps.constraint_set_flags = (int32_t)bits.ReadBits(4);
    sps.reserved_zero_4bits = (int32_t)bits.ReadBits(4);
    sps.level_idc = (int32_t)bits.ReadBits(8);
    if (!ReadUE(bits, sps.seq_parameter_set_id))
        return false;

    if (sps.profile_idc >= 100) {
        if (!ReadUE(bits, sps.chroma_format_idc) || sps.chroma_format_idc > 3)
            return false;
        sps.separate_colour_plane_flag = sps.chroma_format_idc == 3 ? ReadFlag(bits) : 0;
        if (!ReadUE(bits, sps.bit_depth_luma_minus8) || !ReadUE(bits, sps.bit_depth_chroma_minus8))
            return false;
        sps.qpprime_y_zero_transform_bypass_flag = ReadFlag(bits);
        sps.seq_scaling_matrix_present_flag = ReadFlag(bits);
        if (sps.seq_scaling_matrix_present_flag) {
            // Six 4x4 lists, then two 8x8 lists.
            for (int32_t i = 0; i < 8; ++i) {
                if (bits.ReadFlag() && !SkipScalingList(bits, i < 6 ? 16 : 64))
                    return false;
            }
        }
    } else {
        sps.chroma_format_idc = 1;
        sps.separate_colour_plane_flag = 0;
    }

    if (!ReadUE(bits, sps.log2_max_frame_num_minus4) || !ReadUE(bits, sps.pic_order_cnt_type))
        return false;
    if (sps.pic_order_cnt_type == 0) {
        if (!ReadUE(bits, sps.log2_max_pic_order_cnt_lsb_minus4))
            return false;
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero_flag = ReadFlag(bits);
        sps.offset_for_non_ref_pic = bits.ReadSE();
        sps.offset_for_top_to_bottom_field = bits.ReadSE();
        if (!ReadUE(bits, sps.num_ref_frames_in_pic_order_cnt_cycle) ||
            sps.num_ref_frames_in_pic_order_cnt_cycle > Q264MaxRefFramesInPicOrderCntCycle)
            return false;
        for (int32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            bits.ReadSE(); // offset_for_ref_frame, not kept
    }

    if (!ReadUE(bits, sps.max_num_ref_frames))
        return false;
    sps.gaps_in_frame_num_value_allowed_flag = ReadFlag(bits);
    if (!ReadUE(bits, sps.pic_width_in_mbs_minus1) || !ReadUE(bits, sps.pic_height_in_map_units_minus1))
        return false;
    sps.frame_mbs_only_flag = ReadFlag(bits);
    if (!sps.frame_mbs_only_flag)
        sps.mb_adaptive_frame_field_flag = ReadFlag(bits);
    sps.direct_8x8_inference_flag = ReadFlag(bits);
    sps.frame_cropping_flag = ReadFlag(bits);
    if (sps.frame_cropping_flag) {
        if (!ReadUE(bits, sps.frame_crop_left_offset) || !ReadUE(bits, sps.frame_crop_right_offset) ||
            !ReadUE(bits, sps.frame_crop_top_offset) || !ReadUE(bits, sps.frame_crop_bottom_offset))
            return false;
    }
    return !bits.Invalid();
}

bool Q264IsAcceptedProfile(int32_t profile_idc)
{
    for (int32_t accepted : AcceptedProfiles) {
        if (profile_idc == accepted)
            return true;
    }
    return false;
}

bool Q264DerivePictureSize(const Q264SequenceParameterSet& sps, int32_t& width, int32_t& height)
{
    // Crop units by chroma_format_idc (Table 6-1); separate colour planes crop as monochrome.
    static constexpr int64_t SubWidthC[4] = {1, 2, 2, 1};
    static constexpr int64_t SubHeightC[4] = {1, 2, 1, 1};
    const int64_t fieldFactor = 2 - sps.frame_mbs_only_flag;
    int64_t cropUnitX = 1;
    int64_t cropUnitY = fieldFactor;
    if (sps.chroma_format_idc != 0 && !sps.separate_colour_plane_flag) {
        cropUnitX = SubWidthC[sps.chroma_format_idc & 3];
        cropUnitY = SubHeightC[sps.chroma_format_idc & 3] * fieldFactor;
    }
    // Every field is below 2^31, so none of this leaves 64 bits.
    int64_t w = ((int64_t)sps.pic_width_in_mbs_minus1 + 1) * 16 -
                cropUnitX * ((int64_t)sps.frame_crop_left_offset + sps.frame_crop_right_offset);
    int64_t h = ((int64_t)sps.pic_height_in_map_units_minus1 + 1) * fieldFactor * 16 -
                cropUnitY * ((int64_t)sps.frame_crop_top_offset + sps.frame_crop_bottom_offset);
    if (w < 1 || w > MaxPictureDimension || h < 1 || h > MaxPictureDimension)
        return false;
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}
