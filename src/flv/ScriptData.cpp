#include "flv/ScriptData.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "flv/KeyFrameIndex.h"
#include "flv/ScriptMetadata.h"
#include "support/ByteOrder.h"
#include "support/Trace.h"

namespace {

struct ScriptWalk {
    ScriptDataCursor& Cursor;
    ScriptValueCallback Callback;
    void* Context;
};

// One value being walked: its marker, key, where it starts and where its data starts.
struct ScriptValue {
    int Type;
    const uint8_t* Name;
    uint32_t NameLength;
    const uint8_t* Start;
    const uint8_t* Data;
    int Depth;
};

bool Consume(ScriptDataCursor& cursor, uint32_t count, const uint8_t*& at)
{
    if (cursor.Remaining < count)
        return false;
    at = cursor.Current;
    cursor.Current += count;
    cursor.Remaining -= count;
    return true;
}

int Report(ScriptWalk& walk, const ScriptValue& value, const uint8_t* data, uint32_t dataLength)
{
    return walk.Callback(value.Type, value.Name, value.NameLength, value.Start,
                         (uint32_t)(walk.Cursor.Current - value.Start), data, dataLength, walk.Context);
}

// The data of a container: from after its marker to where its members ended.
int ReportContainer(ScriptWalk& walk, const ScriptValue& value)
{
    return Report(walk, value, value.Data, (uint32_t)(walk.Cursor.Current - value.Data));
}

int WalkValue(ScriptWalk& walk, int& type, const uint8_t* name, uint32_t nameLength, int depth);

// Keyed members until the one whose marker closes the container, or until the data ends.
int WalkMembers(ScriptWalk& walk, int depth)
{
    while (walk.Cursor.Remaining > 0) {
        const uint8_t* key = nullptr;
        uint32_t keyLength = 0;
        int result = ReadScriptString(walk.Cursor, key, keyLength);
        if (result != 0)
            return result;
        int memberType = 0;
        result = WalkValue(walk, memberType, key, keyLength, depth + 1);
        if (result != 0)
            return result;
        if (memberType == 9)
            break;
    }
    return 0;
}

int WalkNumber(ScriptWalk& walk, const ScriptValue& value)
{
    const uint8_t* data = nullptr;
    if (!Consume(walk.Cursor, 8, data))
        return STG_E_INVALIDHEADER;
    return Report(walk, value, data, 8);
}

int WalkBoolean(ScriptWalk& walk, const ScriptValue& value)
{
    const uint8_t* data = nullptr;
    if (!Consume(walk.Cursor, 1, data))
        return STG_E_INVALIDHEADER;
    return Report(walk, value, data, 1);
}

int WalkString(ScriptWalk& walk, const ScriptValue& value)
{
    const uint8_t* characters = nullptr;
    uint32_t length = 0;
    int result = ReadScriptString(walk.Cursor, characters, length);
    if (result != 0)
        return result;
    return Report(walk, value, characters, length);
}

int WalkObject(ScriptWalk& walk, const ScriptValue& value)
{
    int result = WalkMembers(walk, value.Depth);
    return result != 0 ? result : ReportContainer(walk, value);
}

// The declared count is not used: the members run to the closing marker or the data's end.
int WalkEcmaArray(ScriptWalk& walk, const ScriptValue& value)
{
    const uint8_t* count = nullptr;
    if (!Consume(walk.Cursor, 4, count))
        return STG_E_INVALIDHEADER;
    int result = WalkMembers(walk, value.Depth);
    return result != 0 ? result : ReportContainer(walk, value);
}

int WalkObjectEnd(ScriptWalk& walk, const ScriptValue& value) { return Report(walk, value, value.Data, 0); }

// A count far beyond the data ends with STG_E_INVALIDHEADER, since every element takes a byte.
int WalkStrictArray(ScriptWalk& walk, const ScriptValue& value)
{
    const uint8_t* countField = nullptr;
    if (!Consume(walk.Cursor, 4, countField))
        return STG_E_INVALIDHEADER;
    int32_t count = (int32_t)ReadBigEndian32(countField);
    for (int32_t i = 0; i < count; ++i) {
        int elementType = 0;
        int result = WalkValue(walk, elementType, value.Name, value.NameLength, value.Depth + 1);
        if (result != 0)
            return result;
    }
    return ReportContainer(walk, value);
}

int AbortOnDate(ScriptWalk&, const ScriptValue&)
{
    TraceMessage("Unknown tag (DATE) - Aborting parsing");
    return ScriptWalkUnsupported;
}

int AbortOnUnsupported(ScriptWalk&, const ScriptValue& value)
{
    TraceMessage("Unknown tag (%d) - Aborting parsing", value.Type);
    return ScriptWalkUnsupported;
}

typedef int (*MarkerWalker)(ScriptWalk& walk, const ScriptValue& value);

// By AMF0 type marker; markers from 12 on (Long string and later) are unsupported.
const MarkerWalker MarkerWalkers[] = {
    WalkNumber,         // 0 Number
    WalkBoolean,        // 1 Boolean
    WalkString,         // 2 String
    WalkObject,         // 3 Object
    AbortOnUnsupported, // 4 MovieClip
    AbortOnUnsupported, // 5 Null
    AbortOnUnsupported, // 6 Undefined
    AbortOnUnsupported, // 7 Reference
    WalkEcmaArray,      // 8 ECMA array
    WalkObjectEnd,      // 9 Object end
    WalkStrictArray,    // 10 Strict array
    AbortOnDate,        // 11 Date
};

int WalkValue(ScriptWalk& walk, int& type, const uint8_t* name, uint32_t nameLength, int depth)
{
    // Each level of nesting is a level of recursion: deeper data is refused like data that
    // ends inside a value, so that crafted nesting cannot exhaust the stack.
    if (depth > MaxScriptNestingDepth)
        return STG_E_INVALIDHEADER;
    const uint8_t* marker = nullptr;
    if (!Consume(walk.Cursor, 1, marker))
        return STG_E_INVALIDHEADER;
    type = *marker;
    ScriptValue value{type, name, nameLength, marker, walk.Cursor.Current, depth};
    MarkerWalker walker = (size_t)type < sizeof(MarkerWalkers) / sizeof(MarkerWalkers[0]) ? MarkerWalkers[type]
                                                                                           : AbortOnUnsupported;
    return walker(walk, value);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the longest decimal number at the start of the text (white space, sign, digits,
// fraction, exponent); the text itself when there is none.
const char* DecimalPrefixEnd(const char* text)
{
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* digits = p;
    while (IsDigit(*p))
        ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (IsDigit(*p))
            ++p;
        any = any || p != fraction;
    }
    if (!any)
        return text;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (IsDigit(*exponent)) {
            p = exponent;
            while (IsDigit(*p))
                ++p;
        }
    }
    return p;
}

int MatchProperty(const char* property, uint32_t propertyLength, int type, const uint8_t* name,
                  uint32_t nameLength, const uint8_t* data, uint32_t dataLength, void* context)
{
    if (!name || nameLength != propertyLength || std::memcmp(name, property, propertyLength) != 0)
        return 0;
    HRESULT hr = ScriptValueToDouble(type, data, dataLength, *static_cast<double*>(context));
    return FAILED(hr) ? hr : ScriptPropertyFound;
}

// One pass: top-level values, one after the other, until one stops the walk or the data ends.
int RunPass(const uint8_t* data, uint32_t size, ScriptValueCallback callback, double& value)
{
    ScriptDataCursor cursor(data, size);
    int result = 0;
    while (result == 0 && cursor.Remaining > 0) {
        int type = 0;
        result = ParseScriptValue(cursor, type, nullptr, 0, callback, &value);
    }
    return result;
}

// A double converts to an integer only within range; NaN and infinities never do.
bool FitsUnsigned32(double value) { return value > -1.0 && value < 4294967296.0; }
bool FitsSigned32(double value) { return value > -2147483649.0 && value < 2147483648.0; }

int32_t ReadCodecId(const uint8_t* data, uint32_t size, ScriptValueCallback callback)
{
    double value = 0.0;
    if (RunPass(data, size, callback, value) != ScriptPropertyFound || !FitsSigned32(value))
        return -1;
    return (int32_t)value;
}

} // namespace

int ParseScriptValue(ScriptDataCursor& cursor, int& type, const uint8_t* name, uint32_t nameLength,
                     ScriptValueCallback callback, void* context)
{
    ScriptWalk walk{cursor, callback, context};
    return WalkValue(walk, type, name, nameLength, 0);
}

int ReadScriptString(ScriptDataCursor& cursor, const uint8_t*& data, uint32_t& length)
{
    const uint8_t* lengthField = nullptr;
    if (cursor.Remaining < 2)
        return STG_E_INVALIDHEADER;
    uint32_t declared = ReadBigEndian16(cursor.Current);
    if (declared > cursor.Remaining - 2)
        return STG_E_INVALIDHEADER;
    (void)Consume(cursor, 2, lengthField);
    (void)Consume(cursor, declared, data);
    length = declared;
    return 0;
}

HRESULT ScriptValueToDouble(int type, const uint8_t* data, uint32_t length, double& out)
{
    if (type == 0) {
        if (length < 8)
            return E_INVALIDARG;
        uint64_t bits = ReadBigEndian64(data);
        std::memcpy(&out, &bits, sizeof out);
        return S_OK;
    }
    if (type != 2)
        return E_INVALIDARG;
    std::unique_ptr<char[]> text(new (std::nothrow) char[(size_t)length + 1]);
    if (!text)
        return E_OUTOFMEMORY;
    if (length)
        std::memcpy(text.get(), data, length);
    text[length] = 0;
    // Only the decimal prefix is converted, so that no runtime's extras (hexadecimal,
    // "inf", "nan") are read into a duration.
    char* end = const_cast<char*>(DecimalPrefixEnd(text.get()));
    if (end == text.get()) {
        out = 0.0;
        return S_OK;
    }
    *end = 0;
    out = std::strtod(text.get(), nullptr);
    return S_OK;
}

int DurationCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t*, uint32_t,
                     const uint8_t* data, uint32_t dataLength, void* context)
{
    return MatchProperty("duration", 8, type, name, nameLength, data, dataLength, context);
}

int FileSizeCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t*, uint32_t,
                     const uint8_t* data, uint32_t dataLength, void* context)
{
    return MatchProperty("filesize", 8, type, name, nameLength, data, dataLength, context);
}

int AudioCodecIdCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t*, uint32_t,
                         const uint8_t* data, uint32_t dataLength, void* context)
{
    return MatchProperty("audiocodecid", 12, type, name, nameLength, data, dataLength, context);
}

int VideoCodecIdCallback(int type, const uint8_t* name, uint32_t nameLength, const uint8_t*, uint32_t,
                         const uint8_t* data, uint32_t dataLength, void* context)
{
    return MatchProperty("videocodecid", 12, type, name, nameLength, data, dataLength, context);
}

HRESULT ReadScriptMetadata(FLVParser& parser, int64_t tagPosition, const FLVTagHeader& header,
                           uint32_t& durationMs, int32_t& audioCodecId, int32_t& videoCodecId,
                           ScriptMetadata* collected, int64_t* fileSize, KeyFrameIndex* keyFrames)
{
    const int64_t payload = tagPosition + FLVPayloadOffset;
    // Only what the file holds is allocated and read: a DataSize that runs past the end of
    // the data is walked as far as the data goes.
    uint32_t readable = header.DataSize;
    int64_t inFile = parser.TotalLength - payload;
    if (inFile < (int64_t)readable)
        readable = inFile > 0 ? (uint32_t)inFile : 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (readable) {
        buffer.reset(new (std::nothrow) uint8_t[readable]);
        if (!buffer)
            return E_OUTOFMEMORY;
    }
    if (!parser.Reader)
        return E_POINTER;
    if (header.DataSize == 0) {
        audioCodecId = -1;
        videoCodecId = -1;
        return S_OK;
    }

    uint32_t walked = 0;
    if (readable) {
        HRESULT hr = parser.Reader->SyncRead(payload, (LONG)readable, buffer.get());
        if (FAILED(hr))
            return hr;
        // A short read does not say how much came: the passes walk only bytes known to be read.
        walked = hr == S_OK ? readable : 0;
    }
    const uint8_t* data = buffer.get();

    double seconds = 0.0;
    if (RunPass(data, walked, DurationCallback, seconds) == ScriptPropertyFound) {
        double milliseconds = seconds * 1000.0 + 0.99;
        if (FitsUnsigned32(milliseconds))
            durationMs = (uint32_t)milliseconds;
    }
    audioCodecId = ReadCodecId(data, walked, AudioCodecIdCallback);
    videoCodecId = ReadCodecId(data, walked, VideoCodecIdCallback);
    double bytes = 0.0;
    if (fileSize && RunPass(data, walked, FileSizeCallback, bytes) == ScriptPropertyFound && bytes >= 1.0 &&
        bytes < 9.0e15)
        *fileSize = (int64_t)bytes;
    if (collected && walked && collected->Collect(data, walked) == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    return keyFrames ? keyFrames->Take(data, walked) : S_OK;
}
