// The H.264 sequence parameter set record (clause 7.3.2.1.1) up to the cropping fields, and
// the picture size derived from it (equations 7-19 to 7-22 and the cropping semantics).
#pragma once

#include <cstdint>

#include "bitstream/Q264BitReader.h"

// The syntax elements read; working data of one decode.
struct Q264SequenceParameterSet {
    int32_t profile_idc = 0;
    int32_t constraint_set_flags = 0; // constraint_set0_flag to constraint_set3_flag, set0 highest
    int32_t reserved_zero_4bits = 0;
    int32_t level_idc = 0;
    int32_t seq_parameter_set_id = 0;
    int32_t chroma_format_idc = 1;
    int32_t separate_colour_plane_flag = 0;
    int32_t bit_depth_luma_minus8 = 0;
    int32_t bit_depth_chroma_minus8 = 0;
    int32_t qpprime_y_zero_transform_bypass_flag = 0;
    int32_t seq_scaling_matrix_present_flag = 0;
    int32_t log2_max_frame_num_minus4 = 0;
    int32_t pic_order_cnt_type = 0;
    int32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    int32_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    int32_t max_num_ref_frames = 0;
    int32_t gaps_in_frame_num_value_allowed_flag = 0;
    int32_t pic_width_in_mbs_minus1 = 0;
    int32_t pic_height_in_map_units_minus1 = 0;
    int32_t frame_mbs_only_flag = 0;
    int32_t mb_adaptive_frame_field_flag = 0;
    int32_t direct_8x8_inference_flag = 0;
    int32_t frame_cropping_flag = 0;
    int32_t frame_crop_left_offset = 0;
    int32_t frame_crop_right_offset = 0;
    int32_t frame_crop_top_offset = 0;
    int32_t frame_crop_bottom_offset = 0;
};

// The cycle of offset_for_ref_frame holds at most this many entries (clause 7.4.2.1.1).
constexpr int32_t Q264MaxRefFramesInPicOrderCntCycle = 255;

// Reads the elements from the SODB after the NAL unit header. False when the set cannot be
// decoded: an Exp-Golomb code or value beyond 31 bits, chroma_format_idc above 3, a cycle
// longer than 255, or a delta_scale outside -128 to 127.
[[nodiscard]] bool Q264ReadSequenceParameterSet(Q264BitReader& bits, Q264SequenceParameterSet& sps);

// Only the profiles whose syntax the reader follows: 66, 77, 88, 100, 110, 122, 144.
[[nodiscard]] bool Q264IsAcceptedProfile(int32_t profile_idc);

// The cropped picture size; false when it comes out below 1 or above MaxPictureDimension.
[[nodiscard]] bool Q264DerivePictureSize(const Q264SequenceParameterSet& sps, int32_t& width, int32_t& height);
