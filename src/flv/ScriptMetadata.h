// Every top-level property of the file's first onMetaData, collected at the open for the
// metadata and property-handler services: names and strings as the file writes them (UTF-8),
// numbers, booleans and dates. Objects and arrays are left out, except the key-frame index,
// which is summarised by its number of entries. The store is bounded in properties and bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

enum class MetadataKind : uint8_t {
    Number,
    Boolean,
    String,
    Date,          // Number: milliseconds since 1970-01-01 UTC; TimeZoneMinutes as written
    KeyframeCount, // Number: the entries of the "keyframes" index
};

struct MetadataProperty {
    std::string Name; // UTF-8, as written
    MetadataKind Kind = MetadataKind::Number;
    double Number = 0.0;
    bool Boolean = false;
    int16_t TimeZoneMinutes = 0;
    std::string Text; // MetadataKind::String: UTF-8, as written
};

class ScriptMetadata {
public:
    static constexpr size_t MaxProperties = 128;
    // Names and strings together; what would pass it is left out.
    static constexpr size_t MaxBytes = 64 * 1024;

    // Takes the properties of a script-data payload whose first value is the String
    // "onMetaData", once: a later onMetaData leaves what the first gave. S_OK when these were
    // collected (a value cut short or not understood ends the collection, keeping what came
    // before), S_FALSE when the payload is no onMetaData or one was collected already,
    // E_OUTOFMEMORY (then nothing is kept).
    [[nodiscard]] HRESULT Collect(const uint8_t* data, uint32_t size);

    bool Collected() const { return HaveCollected; }
    const std::vector<MetadataProperty>& Properties() const { return Items; }
    // The property of that name, or null.
    const MetadataProperty* Find(const char* name) const;
    // Properties that the bounds left out.
    uint32_t LeftOut() const { return LeftOutCount; }
    // The largest step back between adjacent times of the key-frame index, in seconds (0 when
    // they never step back, or without an index).
    double IndexStepBack() const { return IndexStepBackSeconds; }

private:
    bool HaveCollected = false;
    std::vector<MetadataProperty> Items;
    size_t Bytes = 0;
    uint32_t LeftOutCount = 0;
    double IndexStepBackSeconds = 0.0;

    friend class MetadataCollector;
};
