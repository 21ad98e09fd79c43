// AMF0 value encoder for building script-data tag payloads, well-formed or crafted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/FlvBytes.h"

namespace flvtest {
namespace amf0 {

// The one-byte type markers that start every AMF0 value.
namespace Marker {
constexpr uint8_t Number = 0;
constexpr uint8_t Boolean = 1;
constexpr uint8_t String = 2;
constexpr uint8_t Object = 3;
constexpr uint8_t MovieClip = 4;
constexpr uint8_t Null = 5;
constexpr uint8_t Undefined = 6;
constexpr uint8_t Reference = 7;
constexpr uint8_t EcmaArray = 8;
constexpr uint8_t ObjectEnd = 9;
constexpr uint8_t StrictArray = 10;
constexpr uint8_t Date = 11;
constexpr uint8_t LongString = 12;
}  // namespace Marker

// One member of an Object or ECMA array.
struct Property {
    std::string name;  // written as 16-bit length + bytes
    Bytes value;       // an already encoded value (any bytes, so crafted values fit too)
};

// Whether a member list is closed by the empty key and the object-end marker (00 00 09).
enum class Terminator { ObjectEnd, None };

Bytes Number(double value);                 // 00, 8-byte big-endian double
Bytes Boolean(bool value);                  // 01, one byte 0 or 1
Bytes String(const std::string& text);      // 02, 16-bit length, characters
Bytes Null();                               // 05
Bytes Undefined();                          // 06
Bytes ObjectEnd();                          // 09 on its own, without the empty key
Bytes Date(double msSinceEpoch, int16_t timezoneMinutes);  // 0B, double, 16-bit timezone
Bytes LongString(const std::string& text);  // 0C, 32-bit length, characters

// The key of a member: 16-bit length and the name's bytes (no marker).
Bytes Key(const std::string& name);

// 00 00 09: the empty key and object-end marker that close an Object or ECMA array.
Bytes EndOfObject();

// 03, members, then 00 00 09 unless `end` is None.
Bytes Object(const std::vector<Property>& properties, Terminator end = Terminator::ObjectEnd);

// 08, 32-bit count (the number of properties unless declaredCount says otherwise), members,
// then 00 00 09 unless `end` is None.
Bytes EcmaArray(const std::vector<Property>& properties, Terminator end = Terminator::ObjectEnd,
                std::optional<uint32_t> declaredCount = std::nullopt);

// 0A, 32-bit count (the number of elements unless declaredCount says otherwise), the values.
Bytes StrictArray(const std::vector<Bytes>& elements,
                  std::optional<uint32_t> declaredCount = std::nullopt);

// `depth` Objects, each holding the next under `key`, the innermost holding `innermost`
// under `key`; depth 0 gives `innermost` itself.
Bytes NestedObjects(uint32_t depth, const std::string& key, const Bytes& innermost);

}  // namespace amf0

// The usual metadata payload: String "onMetaData" then an ECMA array of the properties.
Bytes OnMetaData(const std::vector<amf0::Property>& properties);

}  // namespace flvtest
