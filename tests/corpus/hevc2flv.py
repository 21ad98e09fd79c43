#!/usr/bin/env python3
"""Wraps an H.265 Annex B stream (as x265 writes it) into an FLV file with codec-id-12 tags.

ffmpeg 5.1 cannot put HEVC into FLV, so the corpus makes its HEVC files with this muxer:
a key-frame sequence header tag (packet type 0) carrying the standard
HEVCDecoderConfigurationRecord (configurationVersion 1) built from the stream's parameter
sets, one tag per access unit (packet type 1) with 4-byte length-prefixed NAL units and the
composition time from the picture order, key frames flagged on IRAP pictures, and an
end-of-sequence tag (packet type 2) as ffmpeg writes for H.264. The audio tags of an FLV file
given with --audio (made by ffmpeg) are copied unchanged and interleaved by time, an audio tag
before a video tag of the same time (ffmpeg writes the video tag first: the corpus has both).

Usage: hevc2flv.py VIDEO.hevc FPS OUT.flv [--audio AUDIO.flv] [--units UNITS.json]
--units writes, per access unit in decoding order, what the tags were made from (decoding and
presentation time, key flag, NAL unit types), for the tests that cannot ask ffprobe.
"""
import argparse
import json
import struct
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
import flvfile  # noqa: E402


def split_nal_units(stream):
    """NAL units of an Annex B byte stream, without their start codes."""
    units = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        start = i + 3
        nxt = stream.find(b"\x00\x00\x01", start)
        end = len(stream) if nxt < 0 else nxt
        unit = stream[start:end]
        # A 4-byte start code leaves its leading zero at the end of the unit before it;
        # trailing zero bytes belong to no NAL unit.
        unit = unit.rstrip(b"\x00") if nxt >= 0 else unit
        if unit:
            units.append(unit)
        i = nxt
    return units


def nal_type(unit):
    return (unit[0] >> 1) & 0x3F


def temporal_id(unit):
    return (unit[1] & 0x07) - 1


def is_vcl(kind):
    return kind < 32


class BitReader:
    """Reads an RBSP (emulation prevention bytes removed) bit by bit."""

    def __init__(self, data):
        rbsp = bytearray()
        zeros = 0
        for b in data:
            if zeros >= 2 and b == 3:
                zeros = 0
                continue
            rbsp.append(b)
            zeros = zeros + 1 if b == 0 else 0
        self.data = bytes(rbsp)
        self.pos = 0

    def u(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            value = (value << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)


def parse_sps(unit):
    """The fields of a sequence parameter set that this muxer needs."""
    r = BitReader(unit[2:])
    sps = {}
    r.u(4)  # sps_video_parameter_set_id
    max_sub_layers_minus1 = r.u(3)
    sps["temporal_id_nesting"] = r.u(1)
    sps["max_sub_layers"] = max_sub_layers_minus1 + 1
    # profile_tier_level(1, max_sub_layers_minus1): the general part is copied into the record.
    r.u(8)
    r.u(32)
    r.u(48)
    r.u(8)
    sub_profile = []
    sub_level = []
    for _ in range(max_sub_layers_minus1):
        sub_profile.append(r.u(1))
        sub_level.append(r.u(1))
    if max_sub_layers_minus1 > 0:
        for _ in range(max_sub_layers_minus1, 8):
            r.u(2)
    for i in range(max_sub_layers_minus1):
        if sub_profile[i]:
            r.u(88)
        if sub_level[i]:
            r.u(8)
    r.ue()  # sps_seq_parameter_set_id
    chroma = r.ue()
    sps["chroma_format_idc"] = chroma
    separate = r.u(1) if chroma == 3 else 0
    sps["separate_colour_plane"] = separate
    width = r.ue()
    height = r.ue()
    if r.u(1):  # conformance_window_flag
        left, right, top, bottom = r.ue(), r.ue(), r.ue(), r.ue()
        sub_w = 2 if chroma in (1, 2) and not separate else 1
        sub_h = 2 if chroma == 1 and not separate else 1
        width -= sub_w * (left + right)
        height -= sub_h * (top + bottom)
    sps["width"] = width
    sps["height"] = height
    sps["bit_depth_luma_minus8"] = r.ue()
    sps["bit_depth_chroma_minus8"] = r.ue()
    sps["log2_max_poc_lsb"] = r.ue() + 4
    return sps


def parse_pps(unit):
    r = BitReader(unit[2:])
    pps = {}
    pps["id"] = r.ue()
    r.ue()  # pps_seq_parameter_set_id
    pps["dependent_slice_segments_enabled"] = r.u(1)
    pps["output_flag_present"] = r.u(1)
    pps["num_extra_slice_header_bits"] = r.u(3)
    return pps


def slice_poc_lsb(unit, sps, pps_table):
    """first_slice_segment_in_pic_flag and slice_pic_order_cnt_lsb (0 for IDR pictures)."""
    kind = nal_type(unit)
    r = BitReader(unit[2:])
    first = r.u(1)
    if 16 <= kind <= 23:
        r.u(1)  # no_output_of_prior_pics_flag
    pps = pps_table[r.ue()]
    if not first:
        return first, None
    for _ in range(pps["num_extra_slice_header_bits"]):
        r.u(1)
    r.ue()  # slice_type
    if pps["output_flag_present"]:
        r.u(1)
    if sps["separate_colour_plane"]:
        r.u(2)
    if kind in (19, 20):  # IDR_W_RADL, IDR_N_LP
        return first, 0
    return first, r.u(sps["log2_max_poc_lsb"])


def access_units(units):
    """Groups NAL units into access units (ITU-T H.265 7.4.2.4.4)."""
    groups = []
    current = []
    seen_vcl = False
    for unit in units:
        kind = nal_type(unit)
        starts_new = False
        if seen_vcl:
            if is_vcl(kind):
                starts_new = bool(unit[2] & 0x80)  # first_slice_segment_in_pic_flag
            elif kind in (35, 32, 33, 34, 39) or 41 <= kind <= 44 or 48 <= kind <= 55:
                starts_new = True
        if starts_new:
            groups.append(current)
            current = []
            seen_vcl = False
        current.append(unit)
        seen_vcl = seen_vcl or is_vcl(kind)
    if current:
        groups.append(current)
    return groups


def decoder_configuration_record(vps, sps_unit, pps, sps):
    """HEVCDecoderConfigurationRecord (ISO/IEC 14496-15 8.3.3.1), configurationVersion 1."""
    # The general profile, tier and level fields are bytes 1 to 12 of the SPS's RBSP,
    # in the order and widths that the record stores them.
    ptl = BitReader(sps_unit[2:]).data[1:13]
    record = bytearray([1])
    record += ptl
    record += struct.pack(">H", 0xF000)  # min_spatial_segmentation_idc 0
    record.append(0xFC)  # parallelismType 0
    record.append(0xFC | sps["chroma_format_idc"])
    record.append(0xF8 | sps["bit_depth_luma_minus8"])
    record.append(0xF8 | sps["bit_depth_chroma_minus8"])
    record += struct.pack(">H", 0)  # avgFrameRate unknown
    record.append((sps["max_sub_layers"] << 3) | (sps["temporal_id_nesting"] << 2) | 3)
    record.append(3)
    for kind, unit in ((32, vps), (33, sps_unit), (34, pps)):
        record.append(0x80 | kind)  # array_completeness 1
        record += struct.pack(">HH", 1, len(unit))
        record += unit
    return bytes(record)


def ms(index, fps):
    return (index * 1000 + fps // 2) // fps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("video")
    parser.add_argument("fps", type=int)
    parser.add_argument("out")
    parser.add_argument("--audio")
    parser.add_argument("--units")
    args = parser.parse_args()

    with open(args.video, "rb") as f:
        units = split_nal_units(f.read())
    first = {}
    pps_table = {}
    sps = None
    for unit in units:
        kind = nal_type(unit)
        if kind in (32, 33, 34) and kind not in first:
            first[kind] = unit
        if kind == 33 and sps is None:
            sps = parse_sps(unit)
        if kind == 34:
            pps = parse_pps(unit)
            pps_table[pps["id"]] = pps
    if sps is None or 32 not in first or 34 not in first:
        sys.exit("hevc2flv: the stream has no VPS, SPS and PPS")

    # Picture order: POC per ITU-T H.265 8.3.1, ordered within each coded video sequence.
    frames = []
    sequence = -1
    prev_tid0_poc = 0
    max_lsb = 1 << sps["log2_max_poc_lsb"]
    for au in access_units(units):
        vcl = [u for u in au if is_vcl(nal_type(u))]
        if not vcl:
            sys.exit("hevc2flv: an access unit without a picture")
        kind = nal_type(vcl[0])
        _, lsb = slice_poc_lsb(vcl[0], sps, pps_table)
        irap = 16 <= kind <= 23
        if irap and (kind <= 20 or sequence < 0):  # BLA, IDR, or the first CRA: a new sequence
            sequence += 1
            msb = 0
        else:
            prev_lsb = prev_tid0_poc & (max_lsb - 1)
            prev_msb = prev_tid0_poc - prev_lsb
            if lsb < prev_lsb and prev_lsb - lsb >= max_lsb // 2:
                msb = prev_msb + max_lsb
            elif lsb > prev_lsb and lsb - prev_lsb > max_lsb // 2:
                msb = prev_msb - max_lsb
            else:
                msb = prev_msb
        poc = msb + lsb
        sub_layer_non_reference = kind < 16 and kind % 2 == 0
        if temporal_id(vcl[0]) == 0 and not (6 <= kind <= 9) and not sub_layer_non_reference:
            prev_tid0_poc = poc
        body = [u for u in au if nal_type(u) not in (32, 33, 34)]
        frames.append({"order": (sequence, poc), "key": irap, "units": body})

    display = sorted(range(len(frames)), key=lambda i: frames[i]["order"])
    rank = {index: position for position, index in enumerate(display)}
    delay = max(i - rank[i] for i in range(len(frames)))
    tags = []
    video_tags = []
    record = decoder_configuration_record(first[32], first[33], first[34], sps)
    video_tags.append((0, bytes([0x1C, 0, 0, 0, 0]) + record))
    listing = []
    for i, frame in enumerate(frames):
        dts = ms(i, args.fps)
        pts = ms(rank[i] + delay, args.fps)
        cts = pts - dts
        data = b"".join(struct.pack(">I", len(u)) + u for u in frame["units"])
        head = (0x10 if frame["key"] else 0x20) | 12
        video_tags.append((dts, bytes([head, 1]) + struct.pack(">I", cts & 0xFFFFFF)[1:] + data))
        listing.append({"dts": dts, "pts": pts, "key": frame["key"],
                        "types": [nal_type(u) for u in frame["units"]]})
    last_dts = ms(len(frames) - 1, args.fps)
    video_tags.append((last_dts, bytes([0x1C, 2, 0, 0, 0])))
    tags += [(t, 0, 9, p) for t, p in video_tags]

    audio_meta = {}
    if args.audio:
        audio = flvfile.read(args.audio)
        tags += [(t.time, -1, 8, t.payload) for t in audio.tags if t.type == 8]
        audio_meta = {k: v for k, v in audio.metadata.items() if k.startswith("audio") or k == "stereo"}
    tags.sort(key=lambda t: (t[0], t[1]))

    duration = max(t[0] for t in tags) / 1000 + 1 / args.fps
    meta = {"duration": duration, "width": float(sps["width"]), "height": float(sps["height"]),
            "videodatarate": 0.0, "framerate": float(args.fps), "videocodecid": 12.0}
    meta.update(audio_meta)
    meta["encoder"] = "hevc2flv"
    flvfile.write(args.out, has_video=True, has_audio=bool(args.audio), metadata=meta,
                  tags=[(kind, time, payload) for time, _, kind, payload in tags])
    if args.units:
        with open(args.units, "w") as f:
            json.dump({"width": sps["width"], "height": sps["height"], "record": record.hex(),
                       "frames": listing}, f, indent=1)


if __name__ == "__main__":
    main()
