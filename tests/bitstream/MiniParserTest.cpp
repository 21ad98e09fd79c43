#include <gtest/gtest.h>

#include "bitstream/MiniParser.h"
#include "support/FlvBytes.h"

namespace {

using flvtest::Bytes;

struct StartCodeCase {
    const char* label;
    Bytes window;
    int32_t expectedOffset; // of the byte after 00 00 01; -1 for none
};

TEST(MiniParserTest, FindStartCodeNeedsTwoBytesBehindTheStartCode)
{
    const StartCodeCase cases[] = {
        {"empty", {}, -1},
        {"start code alone", {0, 0, 1}, -1},
        {"one byte behind", {0, 0, 1, 0x67}, -1},
        {"two bytes behind", {0, 0, 1, 0x67, 0x42}, 3},
        {"at offset length - 5", {0xAA, 0, 0, 1, 0x67, 0x42}, 4},
        {"at offset length - 4", {0xAA, 0xBB, 0, 0, 1, 0x67}, -1},
        {"four-byte start code", {0, 0, 0, 1, 0x67, 0x42}, 4},
        {"00 00 02 is none", {0, 0, 2, 0x67, 0x42, 0x00}, -1},
        {"first of two", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42}, 3},
        {"zeros only", {0, 0, 0, 0, 0, 0, 0, 0}, -1},
    };
    for (const StartCodeCase& c : cases) {
        const uint8_t* found = FindStartCode(c.window.data(), (int32_t)c.window.size());
        if (c.expectedOffset < 0)
            EXPECT_EQ(found, nullptr) << c.label;
        else
            EXPECT_EQ(found, c.window.data() + c.expectedOffset) << c.label;
    }
}

TEST(MiniParserTest, FindStartCodeRefusesNullAndNegativeWindows)
{
    const uint8_t bytes[] = {0, 0, 1, 0x67, 0x42};
    EXPECT_EQ(FindStartCode(nullptr, 5), nullptr);
    EXPECT_EQ(FindStartCode(bytes, -1), nullptr);
    EXPECT_EQ(FindStartCode(bytes, 4), nullptr);
    EXPECT_EQ(FindStartCode(bytes, 5), bytes + 3);
}

} // namespace
