/*
 * Checks the trace formatters and TraceMessage, first as this build is configured and then with
 * flags passed in, so that styles this build leaves off are reached too. Formatted texts come back
 * as pointers into slots that later calls reuse, and the last test pins down how long such a text
 * stays valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Trace.h"
#include "support/TraceMapping.h"

namespace {

TEST(TraceTest, ThisBuildTracesNothingAndGroupsDigits)
{
    EXPECT_EQ(TraceFlags, 0x10u);
    EXPECT_STREQ(FormatTime(1500), "");
    EXPECT_STREQ(FormatByteCount(1234567), "1 234 567");
    TraceMessage("\nParsedataloop : %d", 1); // must compile to nothing
}

TEST(TraceTest, ThisBuildMakesNoMappingForItsFile)
{
    // Both calls come before the lookup, so a mapping made by either would be found. The name
    // includes the process ID, which keeps another process's mapping out of the result.
    TraceMessage("\nParsedataloop : %d", 1);
    TraceMessage("Unknown tag (DATE) - Aborting parsing");
    char name[TraceMappingNameCapacity];
    FormatTraceMappingName(GetCurrentProcessId(), TraceFileName, name, sizeof name);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    EXPECT_EQ(mapping, nullptr) << "no module attached to a writer";
    if (mapping)
        CloseHandle(mapping);
}

TEST(TraceTest, FormatTimeWhenEnabled)
{
    // From 1000 on, the value becomes seconds with three decimals. The sign does not affect the
    // choice: -2250 gives -2.250s, -5 gives -5ms.
    const struct {
        int64_t Value;
        const char* Text;
    } cases[] = {{1500, "1.500s"}, {-2250, "-2.250s"}, {999, "999ms"}, {-5, "-5ms"}, {1000, "1.000s"}, {0, "0ms"}};
    for (const auto& c : cases)
        EXPECT_STREQ(FormatTimeWithFlags(TraceEnabled, c.Value), c.Text) << c.Value;
}

TEST(TraceTest, FormatByteCountInBothStyles)
{
    // Without grouping, units are truncated, not rounded: 10000 / 1024 is 9.77 and gives 9KB. The
    // switch points depend on the sign: 10000 is already shown in KB, -10000 still in bytes.
    const struct {
        uint32_t Flags;
        int64_t Value;
        // Named limits start at exact values: INT64_MAX / 4 gets a name, one less is still printed
        // as digits.
        const char* Text;
    } cases[] = {
        {TraceGroupDigits, 1234567, "1 234 567"},
        {TraceGroupDigits, 1000, "1 000"},
        {TraceGroupDigits, -1234, "-1 234"},
        {TraceGroupDigits, 999, "999"},
        {TraceGroupDigits, 1234567890123LL, "1234 567 890 123"},
        {TraceGroupDigits, INT64_MAX, "MAX_INT64"},
        {TraceGroupDigits, 4611686018427387903LL, "MAX_INT64/2+"},
        {TraceGroupDigits, 2305843009213693951LL, "MAX_INT64/4+"},
        {TraceGroupDigits, -INT64_MAX, "MIN_INT64"},
        {TraceGroupDigits, INT64_MIN, "MIN_INT64/2-"},
        {TraceGroupDigits, -4611686018427387903LL, "MIN_INT64/2-"},
        {0, 1572864, "1.500MB"},
        {0, 10000, "9KB"},
        {0, 9999, "9999 bytes"},
        {0, -1572864, "-1.500MB"},
        {0, -20480, "-20KB"},
        {0, -10000, "-10000 bytes"},
        {TraceGroupDigits, 0, "0"},
        {TraceGroupDigits, -1, "-1"},
        {TraceGroupDigits, 1000000000, "1 000 000 000"},
        {TraceGroupDigits, 999999999999LL, "999 999 999 999"},
        {TraceGroupDigits, 2305843009213693950LL, "2305843009 213 693 950"},
        {TraceGroupDigits, -4611686018427387902LL, "-4611686018 427 387 902"},
        {0, 0, "0 bytes"},
        {0, 1024000, "0.976MB"},
        {0, 1023999, "999KB"},
        {0, -1048577, "-1.000MB"},
        {0, -1048576, "-1024KB"},
        {0, -10001, "-9KB"},
        {0, INT64_MAX, "MAX_INT64"},
        {0, 4611686018427387904LL, "MAX_INT64/2+"},
        {0, -INT64_MAX, "MIN_INT64"},
        {0, -4611686018427387903LL, "MIN_INT64/2-"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(FormatByteCountWithFlags(c.Flags, c.Value), c.Text) << c.Value;
}

TEST(TraceTest, TextsStayValidForTheNextCallsOfTheirSlots)
{
    const char* first = FormatByteCountWithFlags(TraceGroupDigits, 1);
    // first points into a slot, so a copy is needed to tell later whether the text changed.
    std::string kept = first;
    for (int i = 0; i < 7; ++i)
        FormatByteCountWithFlags(TraceGroupDigits, 1000 + i);
    EXPECT_EQ(kept, first) << "seven later calls leave the text alone";
    FormatByteCountWithFlags(TraceGroupDigits, 5);
    EXPECT_STREQ(first, "5") << "the eighth reuses the slot";

    // With the 15 calls below, 16 texts are alive at once, twice what the byte count slots hold.
    const char* time = FormatTimeWithFlags(TraceEnabled, 1);
    for (int i = 0; i < 15; ++i)
        FormatTimeWithFlags(TraceEnabled, 2000);
    EXPECT_STREQ(time, "1ms");
}

} // namespace
