"""Reads and writes the FLV container for the corpus tools: the tag chain and onMetaData."""
import struct


class Tag:
    def __init__(self, position, kind, time, payload):
        self.position = position  # of the back-pointer in front of the tag
        self.type = kind
        self.time = time  # milliseconds, TimestampExtended applied
        self.payload = payload


class File:
    def __init__(self):
        self.flags = 0
        self.tags = []
        self.metadata = {}


def _amf_value(data, pos):
    kind = data[pos]
    pos += 1
    if kind == 0:
        return struct.unpack_from(">d", data, pos)[0], pos + 8
    if kind == 1:
        return bool(data[pos]), pos + 1
    if kind == 2:
        n = struct.unpack_from(">H", data, pos)[0]
        return data[pos + 2:pos + 2 + n].decode("utf-8", "replace"), pos + 2 + n
    if kind in (3, 8):
        if kind == 8:
            pos += 4
        values = {}
        while True:
            n = struct.unpack_from(">H", data, pos)[0]
            pos += 2
            if n == 0 and data[pos] == 9:
                return values, pos + 1
            key = data[pos:pos + n].decode("utf-8", "replace")
            values[key], pos = _amf_value(data, pos + n)
    if kind == 10:
        count = struct.unpack_from(">I", data, pos)[0]
        pos += 4
        items = []
        for _ in range(count):
            item, pos = _amf_value(data, pos)
            items.append(item)
        return items, pos
    if kind in (5, 6):
        return None, pos
    raise ValueError("AMF0 type %d not read here" % kind)


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] != b"FLV":
        raise ValueError("%s: not FLV" % path)
    result = File()
    result.flags = data[4]
    pos = struct.unpack_from(">I", data, 5)[0]
    while pos + 15 <= len(data):
        kind = data[pos + 4]
        size = int.from_bytes(data[pos + 5:pos + 8], "big")
        time = int.from_bytes(data[pos + 8:pos + 11], "big") | (data[pos + 11] << 24)
        payload = data[pos + 15:pos + 15 + size]
        if len(payload) < size:
            break
        if kind == 18 and not result.metadata:
            name, at = _amf_value(payload, 0)
            if name == "onMetaData":
                value, _ = _amf_value(payload, at)
                result.metadata = value if isinstance(value, dict) else {}
        result.tags.append(Tag(pos, kind, time, payload))
        pos += 15 + size
    return result


def _amf_write(value):
    if isinstance(value, bool):
        return b"\x01" + bytes([value])
    if isinstance(value, (int, float)):
        return b"\x00" + struct.pack(">d", float(value))
    if isinstance(value, str):
        raw = value.encode()
        return b"\x02" + struct.pack(">H", len(raw)) + raw
    raise ValueError("no AMF0 form for %r" % (value,))


def write(path, has_video, has_audio, metadata, tags):
    """tags: (type, time in ms, payload) in file order, after one onMetaData tag."""
    script = _amf_write("onMetaData") + b"\x08" + struct.pack(">I", len(metadata))
    for key, value in metadata.items():
        raw = key.encode()
        script += struct.pack(">H", len(raw)) + raw + _amf_write(value)
    script += b"\x00\x00\x09"
    out = bytearray(b"FLV\x01" + bytes([(1 if has_video else 0) | (4 if has_audio else 0)]))
    out += struct.pack(">I", 9)
    previous = 0
    for kind, time, payload in [(18, 0, script)] + list(tags):
        out += struct.pack(">I", previous)
        out.append(kind)
        out += len(payload).to_bytes(3, "big")
        out += (time & 0xFFFFFF).to_bytes(3, "big") + bytes([(time >> 24) & 0xFF])
        out += b"\x00\x00\x00"
        out += payload
        previous = len(payload) + 11
    out += struct.pack(">I", previous)
    with open(path, "wb") as f:
        f.write(out)
