// MD5 of a byte run as 32 lowercase hexadecimal digits: how sample payloads are compared with
// what other tools read from the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flvsource {

std::string Md5Hex(const uint8_t* data, size_t length);

} // namespace flvsource
