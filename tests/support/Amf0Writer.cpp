#include "support/Amf0Writer.h"

namespace flvtest {
namespace amf0 {

namespace {

Bytes Members(const std::vector<Property>& properties, Terminator end) {
    Bytes out;
    for (const Property& property : properties) {
        Append(out, Key(property.name));
        Append(out, property.value);
    }
    if (end == Terminator::ObjectEnd) Append(out, EndOfObject());
    return out;
}

}  // namespace

Bytes Number(double value) { return Join({U8(Marker::Number), flvtest::Double(value)}); }

Bytes Boolean(bool value) { return Bytes{Marker::Boolean, static_cast<uint8_t>(value ? 1 : 0)}; }

Bytes String(const std::string& text) {
    return Join({U8(Marker::String), U16(static_cast<uint16_t>(text.size())), Text(text)});
}

Bytes Null() { return U8(Marker::Null); }

Bytes Undefined() { return U8(Marker::Undefined); }

Bytes ObjectEnd() { return U8(Marker::ObjectEnd); }

Bytes Date(double msSinceEpoch, int16_t timezoneMinutes) {
    return Join({U8(Marker::Date), flvtest::Double(msSinceEpoch),
                 U16(static_cast<uint16_t>(timezoneMinutes))});
}

Bytes LongString(const std::string& text) {
    return Join({U8(Marker::LongString), U32(static_cast<uint32_t>(text.size())), Text(text)});
}

Bytes Key(const std::string& name) {
    return Join({U16(static_cast<uint16_t>(name.size())), Text(name)});
}

Bytes EndOfObject() { return Bytes{0x00, 0x00, Marker::ObjectEnd}; }

Bytes Object(const std::vector<Property>& properties, Terminator end) {
    return Join({U8(Marker::Object), Members(properties, end)});
}

Bytes EcmaArray(const std::vector<Property>& properties, Terminator end,
                std::optional<uint32_t> declaredCount) {
    const uint32_t count = declaredCount.value_or(static_cast<uint32_t>(properties.size()));
    return Join({U8(Marker::EcmaArray), U32(count), Members(properties, end)});
}

Bytes StrictArray(const std::vector<Bytes>& elements, std::optional<uint32_t> declaredCount) {
    const uint32_t count = declaredCount.value_or(static_cast<uint32_t>(elements.size()));
    Bytes out = Join({U8(Marker::StrictArray), U32(count)});
    for (const Bytes& element : elements) Append(out, element);
    return out;
}

Bytes NestedObjects(uint32_t depth, const std::string& key, const Bytes& innermost) {
    // Built as opening heads, the value, closing ends, so deep nesting stays linear in size.
    const Bytes head = Join({U8(Marker::Object), Key(key)});
    Bytes out;
    for (uint32_t level = 0; level < depth; ++level) Append(out, head);
    Append(out, innermost);
    for (uint32_t level = 0; level < depth; ++level) Append(out, EndOfObject());
    return out;
}

}  // namespace amf0

Bytes OnMetaData(const std::vector<amf0::Property>& properties) {
    return Join({amf0::String("onMetaData"), amf0::EcmaArray(properties)});
}

}  // namespace flvtest
