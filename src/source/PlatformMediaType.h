// The media type that the platform's own decoders take for a stream: offered at index 0, in
// front of the type its description builds (which keeps the FLV framing).
#pragma once

#include "descriptions/SampleEntry.h"
#include "platform.h"

// H.264 and HEVC in the start-code framing with the parameter sets in the sequence header;
// AAC with the HEAACWAVEINFO tail and the AudioSpecificConfig as user data. S_FALSE and null
// for a codec without one, or one whose configuration was not read; E_OUTOFMEMORY.
HRESULT CreatePlatformMediaType(const SampleEntry& description, IMFMediaType** type);

// Whether a type's samples are in the start-code framing.
bool IsStartCodeFraming(IMFMediaType* type);
