"""The enhanced files of the corpus (make-enhanced-corpus): HEVC, AV1 and VP9 by FourCC, as
Debian 13's ffmpeg 7.1 writes them, held to that ffprobe's reading stored beside each file;
and the files of the tests' FLV writer (Opus, FLAC, AC-3, E-AC-3 audio, multitrack audio and
video), held to ffprobe's reading of the elementary streams and video files they were made of
(MUXED).

Cases, per file:
  packets  the non-empty samples of the FLV framing (--type 1) equal, per stream and in order,
           ffprobe's packets: time (pts in ms x 10000), decoding time (dts), size, MD5, key
           flag; every tag of a stream from the start on is one sample, the configuration,
           metadata and end-of-sequence packets empty.
  info     codec, picture size, the configuration record behind the format (ffprobe's
           extradata), sample rate and channels of the audio; for HEVC and AAC the platform
           decoders' type in front.
  dump     `flvsource dump` writes each stream in a form that ffmpeg decodes (HEVC as Annex B, AV1
           and VP9 as IVF, Opus as Ogg, FLAC as FLAC, AC-3 and E-AC-3 raw, AAC as ADTS) into the
           very frames that ffmpeg 7.1 decodes from the file or the elementary stream.
  seek     starts at 10, 50 and 90 % deliver first the key frame at or before the start, and
           audio from the last tag at or before it.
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
# The files of qmx_enhanced_mux: the video file and the elementary stream (in sources/) that
# the source's two streams must deliver. In the multitrack files that is track 0 of two.
MUXED = {
    "vp9-opus": ("vp9-noaudio", "opus440"),
    "vp9-flac": ("vp9-noaudio", "flac"),
    "vp9-ac3": ("vp9-noaudio", "ac3"),
    "vp9-eac3": ("vp9-noaudio", "eac3"),
    "vp9-opusx2": ("vp9-noaudio", "opus440"),
    "vp9-ac3opus": ("vp9-noaudio", "ac3"),
    "vp9x2-noaudio": ("vp9-noaudio", None),
    "avc1-aac": ("sources/h264-aac", "same"),  # its own legacy tags rewritten: the same packets
}
SUBTYPES = {"h264": "avc1", "hevc": "hvc1", "av1": "AV01", "vp9": "VP90", "aac": "mp4a", "mp3": "MP3", "opus": "Opus",
            "flac": "FLAC", "ac3": "Dolby_AC3",
            "eac3": "Dolby_DDPlus"}
DUMPS = {"hevc": "hevc", "av1": "ivf", "vp9": "ivf"}
FOURCC_CODECS = {b"hvc1": "hevc", b"av01": "av1", b"vp09": "vp9", b"avc1": "h264"}


def names(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(".flv"))


def expected_names():
    return ["%s-%s.flv" % (v, a) for v in VIDEOS for a in AUDIOS] + ["%s.flv" % n for n in MUXED]


def load(path):
    with open(path) as f:
        return json.load(f)


def probe_packets(probe):
    packets = {VIDEO: [], AUDIO: []}
    for p in probe.get("packets", []):
        stream = VIDEO if p["codec_type"] == "video" else AUDIO
        packets[stream].append({"time": int(p["pts"]) * 10000, "dts": int(p["dts"]) * 10000, "size": int(p["size"]),
                                "md5": p["data_hash"].split(":", 1)[1], "key": "K" in p["flags"]})
    return packets


def probe_streams(probe):
    return {VIDEO if s["codec_type"] == "video" else AUDIO: s for s in probe["streams"]}


def es_packets(probe):
    """An elementary stream's packets at the times the listing gave them (ms from the first)."""
    stream = probe["streams"][0]
    num, den = (int(x) for x in stream["time_base"].split("/"))
    first = int(probe["packets"][0]["pts"])
    packets = []
    for p in probe["packets"]:
        # Audio: the decoding time is the presentation time.
        time = (int(p["pts"]) - first) * num * 1000 // den * 10000
        packets.append({"time": time, "dts": time, "size": int(p["size"]),
                        "md5": p["data_hash"].split(":", 1)[1], "key": True})
    return packets


class Truth:
    """What a file's streams must deliver and describe: ffprobe's packets and streams of the
    file itself, or of the files it was made of."""

    def __init__(self, directory, name):
        base = name[:-4]
        if base in MUXED:
            video, audio = MUXED[base]
            probe = load(os.path.join(directory, video + ".probe.json"))
            self.packets = {VIDEO: probe_packets(probe)[VIDEO], AUDIO: []}
            self.streams = {VIDEO: probe_streams(probe)[VIDEO]}
            self.video_name = {"h264": "h264", "vp9": "vp9"}[self.streams[VIDEO]["codec_name"]]
            self.video_reference = os.path.join(directory, video + ".video.framemd5")
            self.audio_name = self.audio_reference = None
            if audio == "same":
                self.packets[AUDIO] = probe_packets(probe)[AUDIO]
                self.streams[AUDIO] = probe_streams(probe)[AUDIO]
                self.audio_name = self.streams[AUDIO]["codec_name"]
                self.audio_reference = os.path.join(directory, video + ".audio.framemd5")
            elif audio:
                es = load(os.path.join(directory, "sources", audio + ".probe.json"))
                self.packets[AUDIO] = es_packets(es)
                self.streams[AUDIO] = es["streams"][0]
                self.audio_name = {"opus440": "opus"}.get(audio, audio)
                self.audio_reference = os.path.join(directory, "sources", audio + ".audio.framemd5")
        else:
            probe = load(os.path.join(directory, base + ".probe.json"))
            self.packets = probe_packets(probe)
            self.streams = probe_streams(probe)
            self.video_name, self.audio_name = base.split("-")
            if self.audio_name == "noaudio":
                self.audio_name = None
            self.video_reference = os.path.join(directory, base + ".video.framemd5")
            self.audio_reference = os.path.join(directory, base + ".audio.framemd5")


def track_of(payload, video, wanted=0):
    """The packet type, FourCC and data of an enhanced tag, of its track `wanted` when it is a
    multitrack tag (empty data without it), read by the Enhanced RTMP layout. The corpus's multitrack files have track 0 in their first tag: the
    source plays it."""
    multitrack = 6 if video else 5
    packet_type, at = payload[0] & 0x0F, 1
    while packet_type == 7:  # ModEx: its data, then the real packet type
        size, at = payload[at] + 1, at + 1
        if size == 256:
            size, at = int.from_bytes(payload[at:at + 2], "big") + 1, at + 2
        at += size
        packet_type, at = payload[at] & 0x0F, at + 1
    if packet_type != multitrack:
        return packet_type, payload[at:at + 4], payload[at + 4:]
    kind, packet_type = payload[at] >> 4, payload[at] & 0x0F
    at, fourcc, tracks = at + 1, None, []
    if kind != 2:
        fourcc, at = payload[at:at + 4], at + 4
    while at < len(payload):
        own = fourcc
        if kind == 2:
            own, at = payload[at:at + 4], at + 4
        track, at = payload[at], at + 1
        size = len(payload) - at
        if kind != 0:
            size, at = int.from_bytes(payload[at:at + 3], "big"), at + 3
        tracks.append((track, own, payload[at:at + size]))
        at += size
    for track, own, data in tracks:
        if track == wanted:
            return packet_type, own, data
    return packet_type, None, b""


def enhanced_sample_data(payload, kind):
    """The bytes a sample of an enhanced (or legacy audio) tag carries."""
    if kind == 8 and payload[0] >> 4 != 9:
        if payload[0] >> 4 == 10:
            return payload[2:] if len(payload) > 1 and payload[1] == 1 else b""
        return payload[1:]
    packet_type, fourcc, data = track_of(payload, kind == 9)
    if packet_type not in ((1, 3) if kind == 9 else (1,)):
        return b""
    if kind == 9 and packet_type == 1 and fourcc in (b"avc1", b"hvc1"):
        return data[3:]
    return data


def composition_offset(payload, kind):
    """The composition time of an enhanced 'avc1' or 'hvc1' coded frame, in ms; 0 otherwise."""
    if kind != 9 or not payload[0] & 0x80:
        return 0
    packet_type, fourcc, data = track_of(payload, True)
    if packet_type != 1 or fourcc not in (b"avc1", b"hvc1") or len(data) < 3:
        return 0
    value = int.from_bytes(data[:3], "big")
    return value - (1 << 24) if value & 0x800000 else value


def tag_samples(flv, kind, start_position):
    out = []
    for tag in flv.tags:
        if tag.type != kind or not tag.payload or tag.position < start_position:
            continue
        data = enhanced_sample_data(tag.payload, kind)
        out.append({"time": (tag.time + composition_offset(tag.payload, kind)) * 10000, "dts": tag.time * 10000,
                    "size": len(data), "md5": hashlib.md5(data).hexdigest()})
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
    truth = Truth(directory, name)
    flv = flvfile.read(path)
    streams = [VIDEO] + ([AUDIO] if truth.audio_name else [])
    if not truth.audio_name and samples.get(AUDIO):
        problems.append("%d audio samples from a file without audio" % len(samples[AUDIO]))
    for stream in streams:
        label = "video" if stream == VIDEO else "audio"
        ours = samples.get(stream, [])
        full = [dict(s, key=s["clean"]) for s in ours if s["size"] > 0]
        check.compare_lists(label, full, truth.packets[stream], ("time", "dts", "size", "md5", "key"), problems)
        # Every tag of the stream from the start on is one sample, those without data empty.
        kind = 9 if stream == VIDEO else 8
        tags = tag_samples(flv, kind, start_position(flv, kind))
        check.compare_lists(label + " against the tags", ours, tags, ("time", "dts", "size", "md5"), problems, "tags")
    return problems


def case_info(check, directory, name):
    problems = []
    ours = check.info(os.path.join(directory, name))
    truth = Truth(directory, name)
    expected_ids = [VIDEO] + ([AUDIO] if truth.audio_name else [])
    ids = sorted(s.get("id") for s in ours.get("streams", []))
    if ids != expected_ids:
        problems.append("streams %r, expected %r" % (ids, expected_ids))
    platform, t = check.stream_of(ours, VIDEO), truth.streams[VIDEO]
    if platform:
        s = check.check_types("video", platform, truth.video_name, problems)
        for key, expected in (("major", "video"), ("subtype", SUBTYPES[truth.video_name]),
                              ("width", t["width"]), ("height", t["height"])):
            if s.get(key) != expected:
                problems.append("video %s %r, ffprobe %r" % (key, s.get(key), expected))
        # The configuration record: in the legacy box for 'hvc1' (see above), else bare.
        record = check.hexdump_bytes(t["extradata"]) if t.get("extradata") else b""
        if truth.video_name in ("hevc", "h264"):
            sets = check.annexb_sets(record, truth.video_name == "hevc").hex()
            if platform.get("sequence_header") != sets:
                problems.append("video type 0 sequence header %r, expected %r" % (platform.get("sequence_header"), sets))
            record = (len(record) + 8).to_bytes(4, "big") + b"avcC" + record
        if bytes.fromhex(s.get("user_data", "")) != record:
            problems.append("video user data %s, expected %s" % (s.get("user_data"), record.hex()))
    platform = check.stream_of(ours, AUDIO)
    if truth.audio_name and platform:
        s = check.check_types("audio", platform, truth.audio_name, problems)
        t = truth.streams[AUDIO]
        rate, channels = int(t["sample_rate"]), int(t["channels"])
        if truth.audio_name == "aac":
            asc = check.hexdump_bytes(t["extradata"]).hex() if t.get("extradata") else ""
            for key, expected in (("sample_rate", rate), ("channels", channels),
                                  ("user_data", check.HEAACWAVEINFO_TAIL + asc)):
                if platform.get(key) != expected:
                    problems.append("audio type 0 %s %r, expected %r" % (key, platform.get(key), expected))
        for key, expected in (("major", "audio"), ("subtype", SUBTYPES[truth.audio_name]),
                              ("sample_rate", rate), ("channels", channels)):
            if s.get(key) != expected:
                problems.append("audio %s %r, ffprobe %r" % (key, s.get(key), expected))
        # Opus, FLAC and AAC carry their configuration record (ffprobe's extradata) as user data.
        record = check.hexdump_bytes(t["extradata"]).hex() if t.get("extradata") else ""
        if truth.audio_name in ("opus", "flac", "aac") and s.get("user_data", "").lower() != record:
            problems.append("audio user data %r, ffprobe's extradata %r" % (s.get("user_data"), record))
        if truth.audio_name in ("ac3", "eac3") and "user_data" in s:
            problems.append("AC-3 user data %r: nothing follows WAVEFORMATEXTENSIBLE" % s["user_data"])
        if truth.audio_name == "flac" and s.get("bits_per_sample") != int(t.get("bits_per_raw_sample") or 16):
            problems.append("FLAC bits per sample %r" % s.get("bits_per_sample"))
    return problems


def framemd5_hashes(path):
    with open(path) as f:
        return [line.rsplit(",", 1)[1].strip() for line in f if line.strip() and not line.startswith("#")]


TREE = os.environ.get("TRIXIE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "trixie")


def decoded_by_ffmpeg_7(check, path, kind):
    """ffmpeg 7.1's decoding of the first stream of a kind, run in the tree that made the corpus
    (the references are its decodings: decoders change between versions): errors and MD5s."""
    import shutil
    import tempfile
    inside = tempfile.mkdtemp(dir=os.path.join(TREE, "tmp"))
    try:
        shutil.copy(path, os.path.join(inside, "input"))
        where = "/tmp/%s/input" % os.path.basename(inside)
        result = check.run(["chroot", TREE, "ffmpeg", "-v", "error", "-xerror", "-i", where, "-map",
                            "0:%s:0" % kind, "-fps_mode", "passthrough", "-f", "framemd5", "-"], check=False)
    finally:
        shutil.rmtree(inside, ignore_errors=True)
    errors = result.stderr.decode(errors="replace").strip()
    if result.returncode != 0 and not errors:
        errors = "exit %d" % result.returncode
    hashes = [line.rsplit(",", 1)[1].strip() for line in result.stdout.decode().splitlines()
              if line and not line.startswith("#")]
    return errors, hashes


def case_dump(check, directory, name):
    """The dump decodes, frame for frame, to what ffmpeg 7.1 decoded from the file, or from the
    elementary stream or video file it was made of (stored beside them at the corpus's making:
    Debian 12's ffmpeg cannot read the files). Opus differs in its last frame only: the FLV tags
    carry no end trimming, so the dump's last page ends at the last packet's whole length where
    the Ogg file it was made of trims it."""
    import tempfile
    problems = []
    path = os.path.join(directory, name)
    truth = Truth(directory, name)
    _, samples, _ = check.play(path)
    with tempfile.TemporaryDirectory() as work:
        outs = {VIDEO: os.path.join(work, "video"), AUDIO: os.path.join(work, "audio")}
        args = [check.TOOL, "dump", path, "--video", outs[VIDEO]]
        if truth.audio_name:
            args += ["--audio", outs[AUDIO]]
        result = check.run(args, check=False)
        if result.returncode != 0:
            return ["dump exited %d: %s" % (result.returncode,
                                            (result.stdout + result.stderr).decode(errors="replace")[-300:])]
        streams = [(VIDEO, "v", truth.video_reference)]
        if truth.audio_name:
            streams.append((AUDIO, "a", truth.audio_reference))
        for stream, kind, reference in streams:
            label = "video" if stream == VIDEO else "audio"
            if not os.path.exists(outs[stream]):
                problems.append("%s: not dumped: %r" % (label, result.stderr.decode(errors="replace")))
                continue
            expected = framemd5_hashes(reference)
            errors, frames = decoded_by_ffmpeg_7(check, outs[stream], kind)
            if errors:
                problems.append("%s: ffmpeg: %s" % (label, errors[-300:]))
            delivered = [x for x in samples.get(stream, []) if x["size"] > 0]
            if len(frames) != len(delivered):
                problems.append("%s: %d frames decoded, %d samples delivered" % (label, len(frames), len(delivered)))
            compared = frames[:-1] if truth.audio_name == "opus" and stream == AUDIO else frames
            if len(frames) != len(expected) or compared != expected[:len(compared)]:
                problems.append("%s: the decoded frames differ from ffmpeg's decoding (%d of %d equal)" % (
                    label, sum(a == b for a, b in zip(frames, expected)), len(expected)))
    return problems


def case_seek(check, directory, name):
    """Starts at 10, 50 and 90 % of the file deliver first the key frame at or before the start,
    a clean point, and audio from at or before the start: the key-frame step reads the enhanced
    frame type and packet type (check-corpus's case "seek" holds the search itself to its model
    over the legacy files)."""
    problems = []
    path = os.path.join(directory, name)
    truth = Truth(directory, name)
    flv = flvfile.read(path)
    duration_ms = int(round(flv.metadata["duration"] * 1000))
    keys = [p["time"] for p in truth.packets[VIDEO] if p["key"]]
    for percent in (10, 50, 90):
        target = duration_ms * percent // 100
        # Half a millisecond more, so that the conversion to 100-ns units cannot round below it.
        result, samples, _ = check.play(path, "%d.%04d" % (target // 1000, (target % 1000) * 10 + 5))
        label = "%d %% (%d ms)" % (percent, target)
        if result.returncode != 0:
            problems.append("%s: play exited %d" % (label, result.returncode))
            continue
        first = next((x for x in samples.get(VIDEO, []) if x["size"] > 0), None)
        expected = max(k for k in keys if k <= target * 10000)
        if first is None or first["time"] != expected or not first["clean"]:
            problems.append("%s: first video picture %r, expected the key frame at %d" % (
                label, first and (first["time"], first["clean"]), expected))
        if truth.audio_name:
            # The tag the search settles on may lack the stream's track (a multitrack tag of
            # the other track alone): an empty sample, and the track's data follows in the next
            # tag that carries it.
            ours = samples.get(AUDIO, [])
            audio = next((x for x in ours if x["size"] > 0), None)
            if not ours or ours[0]["time"] > target * 10000:
                problems.append("%s: the audio starts at %r, after the start" % (label, ours and ours[0]["time"]))
                continue
            following = [p["time"] for p in truth.packets[AUDIO] if p["time"] >= ours[0]["time"]]
            if audio is None or not following or audio["time"] != following[0]:
                problems.append("%s: first audio packet at %r, expected %r" % (
                    label, audio and audio["time"], following[:1]))
    return problems


def case_complete(found):
    missing = sorted(set(expected_names()) - set(found))
    unknown = sorted(set(found) - set(expected_names()))
    return (["missing: %s" % " ".join(missing)] if missing else []) + \
        (["not a file of the enhanced corpus: %s" % " ".join(unknown)] if unknown else [])


def write_listing(probe_path, out_path):
    """The packets of an elementary stream, as ffprobe read them, in the listing that
    qmx_enhanced_mux reads: the configuration record (extradata) first when there is one, then
    every packet at its time in milliseconds from the first."""
    import struct
    with open(probe_path) as f:
        d = json.load(f)
    stream = d["streams"][0]
    num, den = (int(x) for x in stream["time_base"].split("/"))
    packets = d["packets"]
    first = int(packets[0]["pts"])
    out = bytearray()
    config = hexdump(stream.get("extradata", ""))
    if config:
        out += struct.pack(">BII", 0, 0, len(config)) + config
    for p in packets:
        data = hexdump(p["data"])
        time = (int(p["pts"]) - first) * num * 1000 // den
        out += struct.pack(">BII", 1, time, len(data)) + data
    with open(out_path, "wb") as f:
        f.write(out)


def hexdump(text):
    data = bytearray()
    for line in text.strip("\n").split("\n"):
        if line:
            data += bytes.fromhex(line[10:50].replace(" ", ""))
    return bytes(data)


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "listing":
        write_listing(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: enhanced.py listing ES.probe.json OUT.listing")
