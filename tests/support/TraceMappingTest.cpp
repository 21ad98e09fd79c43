#include <gtest/gtest.h>

#include <string>

#include "support/TraceMapping.h"

namespace {

TEST(TraceMappingTest, NamesTheProcessTheLayoutAndTheFile)
{
    const struct {
        const char* Label;
        DWORD ProcessId;
        const WCHAR* FileName;
        size_t Capacity;
        const char* Name;
    } cases[] = {
        {"the product's file", 0x1A2B, L"c:\\QuillonTrace.txt", TraceMappingNameCapacity,
         "00001A2B.322.c:/QuillonTrace.txt"},
        {"every backslash", 0xDEADBEEF, L"\\\\server\\share\\t.txt", TraceMappingNameCapacity,
         "DEADBEEF.322.//server/share/t.txt"},
        {"a native path", 7, L"/tmp/x.txt", TraceMappingNameCapacity, "00000007.322./tmp/x.txt"},
        {"beyond ASCII", 1, L"c:\\\u00e9\u20ac.txt", TraceMappingNameCapacity,
         "00000001.322.c:/\xC3\xA9\xE2\x82\xAC.txt"},
        {"cut short", 0x1A2B, L"c:\\QuillonTrace.txt", 17, "00001A2B.322.c:/"},
        {"cut in the number", 0x1A2B, L"c:\\QuillonTrace.txt", 5, "0000"},
    };
    for (const auto& c : cases) {
        std::string name(c.Capacity, '\x7f');
        FormatTraceMappingName(c.ProcessId, c.FileName, &name[0], c.Capacity);
        EXPECT_STREQ(name.c_str(), c.Name) << c.Label;
    }
}

TEST(TraceMappingTest, SlotHoldsAPointerAndTheSpinCounter)
{
    EXPECT_EQ(sizeof(((TraceMappingSlot*)nullptr)->Writer), sizeof(void*));
    EXPECT_GE(sizeof(TraceMappingSlot), sizeof(void*) + sizeof(LONG));
}

TEST(TraceMappingTest, SpinCounterIsTakenOnceAtATime)
{
    TraceMappingSlot slot = {nullptr, 0};
    TakeTraceSpinCounter(&slot);
    EXPECT_EQ(slot.Spin, 1);
    EXPECT_FALSE(TakeTraceSpinCounter(&slot, 30)) << "held: the wait gives up";
    EXPECT_EQ(slot.Spin, 1) << "and leaves the holder's count alone";
    ReleaseTraceSpinCounter(&slot);
    EXPECT_EQ(slot.Spin, 0);
    EXPECT_TRUE(TakeTraceSpinCounter(&slot, 30));
    EXPECT_EQ(slot.Spin, 1);
    ReleaseTraceSpinCounter(&slot);
}

} // namespace
