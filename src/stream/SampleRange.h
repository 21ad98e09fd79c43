// Where a tag's sample lies in its payload: the prefix before it (frame byte, packet type,
// composition time, or an enhanced header), whether the tag carries media or a configuration
// record, and whether it is a clean point. Reads go through the stream reader; the caller
// holds whatever lock the reader needs.
#pragma once

#include <cstdint>

#include "descriptions/SampleEntry.h"
#include "flv/FLVTagHeader.h"
#include "readers/IStreamReader.h"

class FLVParser;

struct PayloadPrefix {
    uint32_t Bytes;      // removed from the payload start
    bool HasPacketType;  // the second byte says whether the tag carries media data (1) or configuration
};

// Where a tag's sample lies in its payload, and whether it has one.
struct SampleRange {
    uint32_t Offset = 0; // from the payload's first byte
    uint32_t Length = 0;
    bool CarriesMedia = false;
    int64_t TimeOffset = 0;      // 100-ns units: a ModEx refinement of the tag's time
    int32_t CompositionTime = 0; // milliseconds, AVC and HEVC frames
    // A decoder configuration record of the stream's codec, at RecordOffset.
    bool Configuration = false;
    uint32_t RecordOffset = 0;
    uint32_t RecordLength = 0;
    // Whether the tag is a key frame, where the enhanced header read for the range says it
    // for the whole tag (a single-track one); else CleanPointOf asks the parser.
    bool KeyFrameKnown = false;
    bool KeyFrame = false;
};

// The first bytes of a tag's payload, read once for the frame byte, the packet type and the
// composition time. Whole: the read gave them all; otherwise each field is read on its own, so
// that a payload cut inside them is answered as before.
struct PayloadHead {
    uint8_t Bytes[5] = {};
    uint32_t Length = 0;
    bool Whole = false;
};

// AVC and HEVC tags carry a packet type and a composition time after the frame byte; AAC a packet type.
PayloadPrefix PrefixOf(const SampleEntry& description);

// The head of the payload of the tag at position, read with the reader's lock held.
void ReadHead(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, PayloadHead& head);

// The sample's range in the payload of the tag at position, enhanced or legacy.
HRESULT RangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                const PayloadHead& head, SampleRange& range);

// RangeOf with the head read for it.
HRESULT RangeAt(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                SampleRange& range);

// The parser's answer, from the head where a legacy frame byte decides it and from the range
// where its enhanced header did.
bool CleanPointOf(FLVParser& parser, const FLVTagHeader& tag, int64_t position, const PayloadHead& head,
                  const SampleRange& range);
