#include "flv/ScriptMetadata.h"

#include <cmath>
#include <cstring>
#include <new>

#include "flv/ScriptData.h"
#include "support/ByteOrder.h"

namespace {

// AMF0 type markers read here.
enum Amf0Marker : uint8_t {
    Amf0Number = 0,
    Amf0Boolean = 1,
    Amf0String = 2,
    Amf0Object = 3,
    Amf0Null = 5,
    Amf0Undefined = 6,
    Amf0Reference = 7,
    Amf0EcmaArray = 8,
    Amf0ObjectEnd = 9,
    Amf0StrictArray = 10,
    Amf0Date = 11,
    Amf0LongString = 12,
    Amf0Unsupported = 13,
    Amf0XmlDocument = 15,
    Amf0TypedObject = 16,
};

// Milliseconds from 1601-01-01 to 1970-01-01, the FILETIME epoch to the AMF0 one.
constexpr double FileTimeEpochMs = 11644473600000.0;
constexpr double LargestFileTimeMs = 922337203685477.0; // INT64_MAX hundred-nanosecond units

// A reader over one payload whose end is the hard end: every read checks what remains.
struct Amf0Reader {
    const uint8_t* At;
    uint32_t Remaining;

    bool Take(uint32_t count, const uint8_t*& bytes)
    {
        if (Remaining < count)
            return false;
        bytes = At;
        At += count;
        Remaining -= count;
        return true;
    }
    bool Marker(uint8_t& marker)
    {
        const uint8_t* byte = nullptr;
        if (!Take(1, byte))
            return false;
        marker = *byte;
        return true;
    }
    bool Double(double& value)
    {
        const uint8_t* bytes = nullptr;
        if (!Take(8, bytes))
            return false;
        uint64_t bits = ReadBigEndian64(bytes);
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool Count32(uint32_t& count)
    {
        const uint8_t* bytes = nullptr;
        if (!Take(4, bytes))
            return false;
        count = ReadBigEndian32(bytes);
        return true;
    }
    // A 16-bit (or, for a long string, 32-bit) length and that many bytes.
    bool Text(bool longLength, const uint8_t*& bytes, uint32_t& length)
    {
        const uint8_t* field = nullptr;
        if (longLength) {
            if (!Count32(length))
                return false;
        } else {
            if (!Take(2, field))
                return false;
            length = ReadBigEndian16(field);
        }
        return Take(length, bytes);
    }
};

bool SkipValue(Amf0Reader& reader, uint8_t marker, int depth);

// Keyed members up to the closing empty key and object-end marker, or to the data's end.
bool SkipMembers(Amf0Reader& reader, int depth)
{
    while (reader.Remaining > 0) {
        const uint8_t* key = nullptr;
        uint32_t keyLength = 0;
        uint8_t marker = 0;
        if (!reader.Text(false, key, keyLength) || !reader.Marker(marker))
            return false;
        if (marker == Amf0ObjectEnd)
            return true;
        if (!SkipValue(reader, marker, depth + 1))
            return false;
    }
    return true;
}

// Steps over one value after its marker. Every value takes a byte at least, so a walk over a
// payload ends with it; nesting has the walker's bound.
bool SkipValue(Amf0Reader& reader, uint8_t marker, int depth)
{
    if (depth > MaxScriptNestingDepth)
        return false;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    double number = 0;
    switch (marker) {
    case Amf0Number:
        return reader.Double(number);
    case Amf0Boolean:
        return reader.Take(1, bytes);
    case Amf0String:
        return reader.Text(false, bytes, length);
    case Amf0LongString:
    case Amf0XmlDocument:
        return reader.Text(true, bytes, length);
    case Amf0Date:
        return reader.Take(10, bytes);
    case Amf0Reference:
        return reader.Take(2, bytes);
    case Amf0Null:
    case Amf0Undefined:
    case Amf0Unsupported:
        return true;
    case Amf0TypedObject:
        return reader.Text(false, bytes, length) && SkipMembers(reader, depth);
    case Amf0Object:
        return SkipMembers(reader, depth);
    case Amf0EcmaArray:
        return reader.Count32(length) && SkipMembers(reader, depth);
    case Amf0StrictArray: {
        if (!reader.Count32(length))
            return false;
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t element = 0;
            if (!reader.Marker(element) || !SkipValue(reader, element, depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false; // MovieClip, RecordSet, the AVM+ switch and later types: not read
    }
}

bool NameIs(const uint8_t* name, uint32_t length, const char* expected)
{
    return length == std::strlen(expected) && std::memcmp(name, expected, length) == 0;
}

// One element of an index's "times" array; a Number's step back from the one before it raises
// `stepBack` (seconds).
bool ReadIndexTime(Amf0Reader& reader, double& previous, double& stepBack)
{
    uint8_t element = 0;
    if (!reader.Marker(element))
        return false;
    if (element != Amf0Number)
        return SkipValue(reader, element, 2);
    double time = 0.0;
    if (!reader.Double(time))
        return false;
    if (std::isfinite(time)) {
        if (std::isfinite(previous) && previous - time > stepBack)
            stepBack = previous - time;
        previous = time;
    }
    return true;
}

// The entries of a key-frame index: its "times" array's elements, else its "filepositions";
// and how far its times step back at most (a rewriter indexes a restarted recording so).
bool CountKeyframes(Amf0Reader& reader, uint8_t marker, double& count, double& stepBack)
{
    uint32_t declared = 0;
    if (marker == Amf0EcmaArray && !reader.Count32(declared))
        return false;
    double times = -1, positions = -1;
    while (reader.Remaining > 0) {
        const uint8_t* key = nullptr;
        uint32_t keyLength = 0;
        uint8_t member = 0;
        if (!reader.Text(false, key, keyLength) || !reader.Marker(member))
            return false;
        if (member == Amf0ObjectEnd)
            break;
        const bool isTimes = NameIs(key, keyLength, "times");
        if (member == Amf0StrictArray && (isTimes || NameIs(key, keyLength, "filepositions"))) {
            uint32_t elements = 0;
            if (!reader.Count32(elements))
                return false;
            uint32_t read = 0;
            double previous = NAN;
            for (; read < elements; ++read) {
                uint8_t element = 0;
                if (isTimes ? !ReadIndexTime(reader, previous, stepBack)
                            : !reader.Marker(element) || !SkipValue(reader, element, 2))
                    return false;
            }
            (isTimes ? times : positions) = read;
        } else if (!SkipValue(reader, member, 1)) {
            return false;
        }
    }
    count = times >= 0 ? times : positions >= 0 ? positions : 0;
    return true;
}

} // namespace

// Reads the members of the onMetaData container into the store, one at a time.
class MetadataCollector {
public:
    MetadataCollector(ScriptMetadata& store, Amf0Reader& reader) : Store(store), Reader(reader) {}

    // False when a member could not be read: the collection ends there.
    bool Member()
    {
        const uint8_t* name = nullptr;
        uint32_t nameLength = 0;
        uint8_t marker = 0;
        if (!Reader.Text(false, name, nameLength) || !Reader.Marker(marker))
            return false;
        if (marker == Amf0ObjectEnd) {
            Ended = true;
            return true;
        }
        MetadataProperty property;
        bool keep = false;
        if (!ReadValue(marker, name, nameLength, property, keep))
            return false;
        if (keep && nameLength > 0)
            Keep(name, nameLength, std::move(property));
        return true;
    }

    bool Ended = false;

private:
    bool ReadValue(uint8_t marker, const uint8_t* name, uint32_t nameLength, MetadataProperty& property, bool& keep)
    {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        keep = true;
        switch (marker) {
        case Amf0Number:
            property.Kind = MetadataKind::Number;
            return Reader.Double(property.Number);
        case Amf0Boolean:
            property.Kind = MetadataKind::Boolean;
            if (!Reader.Take(1, bytes))
                return false;
            property.Boolean = *bytes != 0;
            return true;
        case Amf0String:
        case Amf0LongString:
            property.Kind = MetadataKind::String;
            if (!Reader.Text(marker == Amf0LongString, bytes, length))
                return false;
            property.Text.assign(reinterpret_cast<const char*>(bytes), length);
            return true;
        case Amf0Date:
            property.Kind = MetadataKind::Date;
            if (!Reader.Double(property.Number) || !Reader.Take(2, bytes))
                return false;
            property.TimeZoneMinutes = (int16_t)ReadBigEndian16(bytes);
            // Only a date that a FILETIME can hold is kept.
            keep = std::isfinite(property.Number) && property.Number >= -FileTimeEpochMs &&
                   property.Number <= LargestFileTimeMs - FileTimeEpochMs;
            return true;
        case Amf0Object:
        case Amf0EcmaArray:
            if (NameIs(name, nameLength, "keyframes")) {
                property.Kind = MetadataKind::KeyframeCount;
                double stepBack = 0.0;
                const bool read = CountKeyframes(Reader, marker, property.Number, stepBack);
                if (stepBack > Store.IndexStepBackSeconds)
                    Store.IndexStepBackSeconds = stepBack;
                return read;
            }
            keep = false;
            return SkipValue(Reader, marker, 1);
        default:
            keep = false; // other arrays and objects, Null, Undefined and references
            return SkipValue(Reader, marker, 1);
        }
    }

    // The first property of a name wins; the bounds leave out what would pass them.
    void Keep(const uint8_t* name, uint32_t nameLength, MetadataProperty&& property)
    {
        property.Name.assign(reinterpret_cast<const char*>(name), nameLength);
        for (const MetadataProperty& kept : Store.Items) {
            if (kept.Name == property.Name)
                return;
        }
        const size_t bytes = property.Name.size() + property.Text.size();
        if (Store.Items.size() >= ScriptMetadata::MaxProperties || bytes > ScriptMetadata::MaxBytes - Store.Bytes) {
            ++Store.LeftOutCount;
            return;
        }
        Store.Items.push_back(std::move(property));
        Store.Bytes += bytes;
    }

    ScriptMetadata& Store;
    Amf0Reader& Reader;
};

HRESULT ScriptMetadata::Collect(const uint8_t* data, uint32_t size)
{
    if (HaveCollected)
        return S_FALSE;
    Amf0Reader reader{data, size};
    uint8_t marker = 0;
    const uint8_t* name = nullptr;
    uint32_t nameLength = 0;
    if (!reader.Marker(marker) || marker != Amf0String || !reader.Text(false, name, nameLength) ||
        !NameIs(name, nameLength, "onMetaData"))
        return S_FALSE;
    HaveCollected = true;
    if (!reader.Marker(marker) || (marker != Amf0EcmaArray && marker != Amf0Object))
        return S_OK;
    uint32_t declared = 0;
    if (marker == Amf0EcmaArray && !reader.Count32(declared))
        return S_OK;
    try {
        MetadataCollector collector(*this, reader);
        // The declared count is not trusted: members run to the closing marker or the data's end.
        while (!collector.Ended && reader.Remaining > 0 && collector.Member()) {
        }
    } catch (const std::bad_alloc&) {
        Items.clear();
        Bytes = 0;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

const MetadataProperty* ScriptMetadata::Find(const char* name) const
{
    for (const MetadataProperty& property : Items) {
        if (property.Name == name)
            return &property;
    }
    return nullptr;
}
