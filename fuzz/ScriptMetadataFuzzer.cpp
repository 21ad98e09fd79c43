// The AMF0 walker, ReadScriptMetadata, the collection of onMetaData's properties and its key-frame
// lists on arbitrary script-data payloads.
// Input: one byte that chooses what the tag's DataSize says, then the payload.
#include "FuzzSupport.h"
#include "flv/KeyFrameIndex.h"
#include "flv/ScriptData.h"
#include "flv/ScriptMetadata.h"

namespace {

using namespace flvfuzz;

constexpr uint32_t LargestDataSize = 0xFFFFFF;

struct WalkBounds {
    const uint8_t* Start;
    const uint8_t* End;
    uint32_t Values;
};

bool Within(const WalkBounds& bounds, const uint8_t* p, uint32_t length)
{
    return p >= bounds.Start && p <= bounds.End && length <= (uint32_t)(bounds.End - p);
}

// Every pointer the walker reports lies inside the payload, and Numbers and Strings convert.
int CheckValue(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value, uint32_t valueLength,
               const uint8_t* data, uint32_t dataLength, void* context)
{
    WalkBounds& bounds = *static_cast<WalkBounds*>(context);
    FUZZ_CHECK(!name || Within(bounds, name, nameLength));
    FUZZ_CHECK(Within(bounds, value, valueLength));
    FUZZ_CHECK(Within(bounds, data, dataLength));
    FUZZ_CHECK(valueLength >= 1 && *value == (uint8_t)type);
    double number = 0.0;
    HRESULT hr = ScriptValueToDouble(type, data, dataLength, number);
    FUZZ_CHECK(type == 0 || type == 2 ? hr == S_OK : hr == E_INVALIDARG);
    ++bounds.Values;
    return 0;
}

// The walk over a buffer of exactly the payload's size, so that a read past it is caught.
void WalkPayload(const uint8_t* payload, size_t size)
{
    Bytes copy(payload, payload + size);
    const uint8_t* start = copy.empty() ? nullptr : copy.data();
    WalkBounds bounds{start, start + copy.size(), 0};
    ScriptDataCursor cursor(start, (uint32_t)copy.size());
    int result = 0;
    while (result == 0 && cursor.Remaining > 0) {
        const uint32_t before = cursor.Remaining;
        int type = -1;
        result = ParseScriptValue(cursor, type, nullptr, 0, CheckValue, &bounds);
        FUZZ_CHECK(cursor.Remaining <= before);
        FUZZ_CHECK(cursor.Current == start + (copy.size() - cursor.Remaining));
        FUZZ_CHECK(result != 0 || cursor.Remaining < before);
    }
    FUZZ_CHECK(result == 0 || result == ScriptWalkUnsupported || result == STG_E_INVALIDHEADER);
}

void ReadMetadata(const uint8_t* payload, size_t size, uint8_t claim)
{
    uint32_t dataSize = (uint32_t)size;
    if (claim == ScriptClaim::Largest)
        dataSize = LargestDataSize;
    else if (claim == ScriptClaim::Half)
        dataSize = (uint32_t)size / 2;
    MemoryReader memory(OneTagImage(flvtest::TagType::Script, payload, size, &dataSize));
    FLVParser parser(memory.Reader, 0, nullptr);
    FLVTagHeader header;
    FUZZ_CHECK(parser.ReadTagHeader(OneTagPosition, header) == S_OK);
    FUZZ_CHECK(header.DataSize == dataSize);

    const uint32_t untouched = 0xDEADBEEF;
    uint32_t durationMs = untouched;
    int32_t audioCodecId = -7, videoCodecId = -7;
    ScriptMetadata collected;
    KeyFrameIndex keyFrames;
    HRESULT hr = ReadScriptMetadata(parser, OneTagPosition, header, durationMs, audioCodecId, videoCodecId,
                                    &collected, nullptr, &keyFrames);
    FUZZ_CHECK(hr == S_OK);
    // The key-frame lists keep to their bound, and the entries found by time go forward in the file.
    FUZZ_CHECK(keyFrames.Size() <= KeyFrameIndex::MaxEntries);
    int64_t lastPosition = -1;
    uint32_t lastTime = 0;
    for (uint32_t time : {0u, 1000u, 60000u, 3600000u, 0xFFFFFFFFu}) {
        int64_t position = -1;
        uint32_t entryTime = 0;
        if (!keyFrames.Before(time, position, entryTime))
            continue;
        FUZZ_CHECK(entryTime <= time && position >= lastPosition && entryTime >= lastTime);
        lastPosition = position;
        lastTime = entryTime;
    }
    // The collection keeps to its bounds whatever the payload claims.
    size_t bytes = 0;
    for (const MetadataProperty& property : collected.Properties()) {
        FUZZ_CHECK(!property.Name.empty());
        bytes += property.Name.size() + property.Text.size();
    }
    FUZZ_CHECK(collected.Properties().size() <= ScriptMetadata::MaxProperties);
    FUZZ_CHECK(bytes <= ScriptMetadata::MaxBytes);
    FUZZ_CHECK(dataSize != 0 || (durationMs == untouched && audioCodecId == -1 && videoCodecId == -1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > LargestDataSize)
        return 0;
    WalkPayload(data + 1, size - 1);
    ReadMetadata(data + 1, size - 1, (uint8_t)(data[0] % 3));
    return 0;
}
