// The elementary-stream forms of the codecs that only enhanced FLV carries: AV1 and VP9 as
// IVF, Opus as Ogg, FLAC as a FLAC file; AC-3 and E-AC-3 are written raw by the raw dumper.
#pragma once

#include "DumpFormats.h"

namespace flvsource {

// A dumper for an AV1, VP9, Opus or FLAC stream, or null when the format is none of them (error
// left empty) or its configuration cannot be used (the reason in error).
std::unique_ptr<StreamDumper> MakeEnhancedDumper(const StreamFormat& format, std::string& error);

// The samples at 48 kHz that one Opus packet decodes to, from its TOC byte (RFC 6716, 3.1);
// 0 for a packet too short to say.
unsigned OpusPacketSamples(const Bytes& packet);

// The Ogg CRC-32 (polynomial 0x04C11DB7, no reflection, initial 0) of a page.
uint32_t OggCrc(const uint8_t* data, size_t size);

} // namespace flvsource
