// The AMF0 walker over a script-data payload and the metadata the opening scan reads from it:
// "duration", "audiocodecid" and "videocodecid".
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"

class KeyFrameIndex;
class ScriptMetadata;

// The walker's position in one buffer. Every step checks that Remaining covers what it is
// about to consume before it consumes it.
struct ScriptDataCursor {
    const uint8_t* Start = nullptr;
    uint32_t Size = 0;
    const uint8_t* Current = nullptr;
    uint32_t Remaining = 0;

    ScriptDataCursor() = default;
    ScriptDataCursor(const uint8_t* start, uint32_t size) : Start(start), Size(size), Current(start), Remaining(size) {}
};

// Called once per value, after the values nested in it (post-order). `name` is the key of
// the member (null and 0 for values without one; an array's elements carry the array's
// key); `value` starts at the marker and covers the whole value; `data` follows the marker
// (for a String, the characters after the length). 0 continues the walk; any other result
// stops it and is returned by it.
typedef int (*ScriptValueCallback)(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value,
                                   uint32_t valueLength, const uint8_t* data, uint32_t dataLength, void* context);

// Walk results besides a callback's own: 0 nothing stopped the walk, 1 an unsupported marker
// (Null, Undefined, Reference, Date, Long string and later types), STG_E_INVALIDHEADER when
// the data ends inside a value or nests deeper than MaxScriptNestingDepth.
constexpr int ScriptWalkUnsupported = 1;
constexpr int ScriptPropertyFound = 2;
// Containers within containers: real metadata nests three or four deep.
constexpr int MaxScriptNestingDepth = 64;

// Walks one value at the cursor with everything nested in it; its marker goes to `type`.
[[nodiscard]] int ParseScriptValue(ScriptDataCursor& cursor, int& type, const uint8_t* name, uint32_t nameLength,
                                   ScriptValueCallback callback, void* context);

// A 16-bit length and that many bytes; `data` points at them.
[[nodiscard]] int ReadScriptString(ScriptDataCursor& cursor, const uint8_t*& data, uint32_t& length);

// A Number's big-endian double, or a String's longest decimal prefix (0.0 without one);
// E_INVALIDARG for any other type, E_OUTOFMEMORY without room for the String's copy.
[[nodiscard]] HRESULT ScriptValueToDouble(int type, const uint8_t* data, uint32_t length, double& out);

// Property callbacks; the context is a double that receives the value. 2 on a match.
int DurationCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value, uint32_t valueLength,
                     const uint8_t* data, uint32_t dataLength, void* context);
int AudioCodecIdCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value,
                         uint32_t valueLength, const uint8_t* data, uint32_t dataLength, void* context);
int VideoCodecIdCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value,
                         uint32_t valueLength, const uint8_t* data, uint32_t dataLength, void* context);

int FileSizeCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value, uint32_t valueLength,
                     const uint8_t* data, uint32_t dataLength, void* context);

// The metadata of one script-data tag. A property that is absent, unreadable or not a finite
// number in range leaves the duration untouched and a codec identifier at -1. S_OK (also when
// the walk stopped early), E_POINTER without a reader, E_OUTOFMEMORY, or a read failure (then
// nothing is set). With `collected`, the payload's onMetaData properties go there too; with
// `keyFrames`, its key-frame lists (KeyFrameIndex::Take).
[[nodiscard]] HRESULT ReadScriptMetadata(FLVParser& parser, int64_t tagPosition, const FLVTagHeader& header,
                                         uint32_t& durationMs, int32_t& audioCodecId, int32_t& videoCodecId,
                                         ScriptMetadata* collected = nullptr, int64_t* fileSize = nullptr,
                                         KeyFrameIndex* keyFrames = nullptr);
