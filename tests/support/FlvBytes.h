// Big-endian byte building blocks for the FLV and AMF0 fixture writers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace flvtest {

using Bytes = std::vector<uint8_t>;

// Each returns the value as big-endian bytes, the byte order of everything in an FLV file.
Bytes U8(uint8_t value);
Bytes U16(uint16_t value);
Bytes U24(uint32_t value);   // low 24 bits
Bytes U32(uint32_t value);
Bytes U64(uint64_t value);
Bytes Double(double value);  // IEEE 754 bit pattern, big-endian

// The characters of a string, without length or terminator.
Bytes Text(const std::string& text);

// All parts one after the other, e.g. Join({U8(2), U16(3), Text("abc")}).
Bytes Join(std::initializer_list<Bytes> parts);

// Appends `part` to the end of `out`.
void Append(Bytes& out, const Bytes& part);

}  // namespace flvtest
