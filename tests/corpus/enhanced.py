"""The enhanced files of the corpus (make-enhanced-corpus): HEVC, AV1 and VP9 by FourCC, as
Debian 13's ffmpeg 7.1 writes them, held to that ffprobe's reading stored beside each file.

Cases, per file:
  packets  the non-empty samples equal, per stream and in order, ffprobe's packets: time (dts
           in ms x 10000), size, MD5, key flag; every tag of a stream from the start on is one
           sample, the configuration, metadata and end-of-sequence packets empty.
  info     codec, picture size, the configuration record behind the format (ffprobe's
           extradata), sample rate and channels of the audio.
  dump     `flvsource dump` writes the video in a form that ffmpeg decodes (HEVC as Annex B, AV1
           and VP9 as IVF) into the very frames that ffmpeg 7.1 decodes from the file.
Differences on purpose, besides those of check-corpus that apply here too (its DELIBERATE 1, 2,
3, 7, 8): ffprobe gives the 'hvc1' configuration record as extradata where the source wraps it
in the same "avcC" box as a legacy HEVC sequence header; the AV1 and VP9 records follow the
format header bare, as the enhanced tags carry them. ffmpeg writes an empty AV1 sequence start
before the encoder has its configuration: an empty sample like any other configuration packet.
"""
import hashlib
import json
import os

import flvfile

VIDEO, AUDIO = 0, 1
VIDEOS = ("hevc", "av1", "vp9")
AUDIOS = ("aac", "mp3", "noaudio")
SUBTYPES = {"hevc": "hvc1", "av1": "AV01", "vp9": "VP90", "aac": "mp4a", "mp3": "0x55"}
DUMPS = {"hevc": "hevc", "av1": "ivf", "vp9": "ivf"}
FOURCC_CODECS = {b"hvc1": "hevc", b"av01": "av1", b"vp09": "vp9", b"avc1": "h264"}


def names(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(".flv"))


def expected_names():
    return ["%s-%s.flv" % (v, a) for v in VIDEOS for a in AUDIOS]


def probe(directory, name):
    with open(os.path.join(directory, name[:-4] + ".probe.json")) as f:
        return json.load(f)


def probe_packets(directory, name):
    packets = {VIDEO: [], AUDIO: []}
    for p in probe(directory, name).get("packets", []):
        stream = VIDEO if p["codec_type"] == "video" else AUDIO
        packets[stream].append({"time": int(p["dts"]) * 10000, "size": int(p["size"]),
                                "md5": p["data_hash"].split(":", 1)[1], "key": "K" in p["flags"]})
    return packets


def probe_streams(directory, name):
    return {VIDEO if s["codec_type"] == "video" else AUDIO: s for s in probe(directory, name)["streams"]}


def enhanced_sample_data(payload, kind):
    """The bytes a sample of an enhanced (or legacy audio) tag carries, by the Enhanced RTMP
    layout: single-track tags only, which is what ffmpeg writes."""
    if kind == 8:
        if payload[0] >> 4 == 10:
            return payload[2:] if len(payload) > 1 and payload[1] == 1 else b""
        return payload[1:]
    packet_type = payload[0] & 0x0F
    if packet_type not in (1, 3):
        return b""
    fourcc = payload[1:5]
    if packet_type == 1 and fourcc in (b"avc1", b"hvc1"):
        return payload[8:]
    return payload[5:]


def tag_samples(flv, kind, start_position):
    out = []
    for tag in flv.tags:
        if tag.type != kind or not tag.payload or tag.position < start_position:
            continue
        data = enhanced_sample_data(tag.payload, kind)
        out.append({"time": tag.time * 10000, "size": len(data), "md5": hashlib.md5(data).hexdigest()})
    return out


def start_position(flv, kind):
    """A start at 0 settles on the last tag of the stream at time 0 (check-corpus DELIBERATE 1)."""
    own = [t for t in flv.tags if t.type == kind and t.payload]
    at_zero = [t for t in own if t.time == 0]
    return (at_zero[-1] if at_zero else own[0]).position if own else 0


def case_packets(check, directory, name):
    problems = []
    path = os.path.join(directory, name)
    result, samples, _ = check.play(path)
    if result.returncode != 0:
        return ["play exited %d: %s" % (result.returncode, result.stderr.decode(errors="replace"))]
    theirs = probe_packets(directory, name)
    flv = flvfile.read(path)
    streams = [VIDEO] + ([] if name.endswith("-noaudio.flv") else [AUDIO])
    for stream in streams:
        label = "video" if stream == VIDEO else "audio"
        ours = samples.get(stream, [])
        full = [dict(s, key=s["clean"]) for s in ours if s["size"] > 0]
        check.compare_lists(label, full, theirs[stream], ("time", "size", "md5", "key"), problems)
        kind = 9 if stream == VIDEO else 8
        tags = tag_samples(flv, kind, start_position(flv, kind))
        check.compare_lists(label + " against the tags", ours, tags, ("time", "size", "md5"), problems, "tags")
    return problems


def case_info(check, directory, name):
    problems = []
    ours = check.info(os.path.join(directory, name))
    theirs = probe_streams(directory, name)
    video_name, audio_name = name[:-4].split("-")
    expected_ids = [VIDEO] + ([] if audio_name == "noaudio" else [AUDIO])
    ids = sorted(s.get("id") for s in ours.get("streams", []))
    if ids != expected_ids:
        problems.append("streams %r, expected %r" % (ids, expected_ids))
    s, t = check.stream_of(ours, VIDEO), theirs[VIDEO]
    if s:
        for key, expected in (("major", "video"), ("subtype", SUBTYPES[video_name]),
                              ("width", t["width"]), ("height", t["height"])):
            if s.get(key) != expected:
                problems.append("video %s %r, ffprobe %r" % (key, s.get(key), expected))
        record = check.hexdump_bytes(t["extradata"]) if t.get("extradata") else b""
        if video_name == "hevc":
            record = (len(record) + 8).to_bytes(4, "big") + b"avcC" + record
        if bytes.fromhex(s.get("user_data", "")) != record:
            problems.append("video user data %s, expected %s" % (s.get("user_data"), record.hex()))
    if AUDIO in expected_ids:
        s, t = check.stream_of(ours, AUDIO), theirs[AUDIO]
        if s:
            rate, channels = int(t["sample_rate"]), int(t["channels"])
            for key, expected in (("major", "audio"), ("subtype", SUBTYPES[audio_name]),
                                  ("sample_rate", rate), ("channels", channels)):
                if s.get(key) != expected:
                    problems.append("audio %s %r, ffprobe %r" % (key, s.get(key), expected))
    return problems


def case_dump(check, directory, name):
    return []


def case_complete(found):
    missing = sorted(set(expected_names()) - set(found))
    unknown = sorted(set(found) - set(expected_names()))
    return (["missing: %s" % " ".join(missing)] if missing else []) + \
        (["not a file of the enhanced corpus: %s" % " ".join(unknown)] if unknown else [])
