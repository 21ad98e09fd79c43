#include <gtest/gtest.h>

#include <thread>

#include "flv/CountingReader.h"
#include "flv/FLVParser.h"
#include "flv/PreviousTagFixups.h"
#include "support/FlvWriter.h"

namespace {

using namespace flvtest;

TEST(PreviousTagFixupsTest, StaysSortedWithUniqueKeysAndTheFirstInsertWins)
{
    PreviousTagFixups fixups;
    EXPECT_EQ(fixups.Insert(300, 250), S_OK);
    EXPECT_EQ(fixups.Insert(100, 50), S_OK);
    EXPECT_EQ(fixups.Insert(200, 150), S_OK);
    EXPECT_EQ(fixups.Insert(100, 99), S_FALSE);
    ASSERT_EQ(fixups.Count(), 3u);
    std::vector<PreviousTagFixup> entries = fixups.Snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].TagPosition, 100);
    EXPECT_EQ(entries[0].PreviousPosition, 50);
    EXPECT_EQ(entries[1].TagPosition, 200);
    EXPECT_EQ(entries[2].TagPosition, 300);
}

TEST(PreviousTagFixupsTest, LookupFixupHitsOnlyKeys)
{
    PreviousTagFixups fixups;
    ASSERT_EQ(fixups.Insert(100, 50), S_OK);
    ASSERT_EQ(fixups.Insert(200, 150), S_OK);
    struct Case {
        const char* label;
        int64_t position;
        bool hit;
        int64_t previous;
    };
    const Case cases[] = {
        {"first key", 100, true, 50},      {"last key", 200, true, 150}, {"before every key", 99, false, -1},
        {"between two keys", 150, false, -1}, {"after every key", 201, false, -1}, {"zero", 0, false, -1},
    };
    for (const Case& c : cases) {
        int64_t previous = -1;
        EXPECT_EQ(fixups.LookupFixup(c.position, previous), c.hit) << c.label;
        EXPECT_EQ(previous, c.previous) << c.label;
    }
    fixups.Clear();
    int64_t previous = -1;
    EXPECT_FALSE(fixups.LookupFixup(100, previous));
    EXPECT_EQ(fixups.Count(), 0u);
}

TEST(PreviousTagFixupsTest, InsertsAndLookupsFromTwoThreadsAreSerialised)
{
    PreviousTagFixups fixups;
    constexpr int PerThread = 20000;
    auto insert = [&fixups](int64_t first) {
        for (int i = 0; i < PerThread; ++i) {
            (void)fixups.Insert(first + 2 * i, first + 2 * i - 1);
            int64_t previous = 0;
            (void)fixups.LookupFixup(first + 2 * i, previous);
        }
    };
    std::thread even(insert, 1000);
    std::thread odd(insert, 1001);
    even.join();
    odd.join();
    EXPECT_EQ(fixups.Count(), 2u * PerThread);
    int64_t previous = 0;
    ASSERT_TRUE(fixups.LookupFixup(1001 + 2 * (PerThread - 1), previous));
    EXPECT_EQ(previous, 1000 + 2 * (PerThread - 1));
}

// The fix-up step of the opening scan: every tag whose back-pointer does not lead to the tag
// before it is recorded with the true position of that tag.
void RecordFixups(FLVParser& parser, int64_t position, PreviousTagFixups& fixups)
{
    int64_t previous = 0;
    FLVTagHeader header;
    while (position < parser.AvailableLength && parser.ReadTagHeader(position, header) == S_OK) {
        if (previous != 0 && position - (int64_t)header.PreviousTagSize - 4 != previous)
            (void)fixups.Insert(position, previous);
        previous = position;
        position += header.DataSize + FLVPayloadOffset;
    }
}

// Many small tags, all followed by the same back-pointer value.
FlvWriter ManyTags(uint32_t count, uint32_t backPointer)
{
    FlvWriter writer;
    Tag tag;
    tag.previousTagSize = backPointer;
    tag.payload = {0x27};
    for (uint32_t i = 0; i < count; ++i) {
        tag.type = i % 3 == 2 ? FLVTagAudio : FLVTagVideo;
        tag.timeMs = i * 10;
        writer.AddTag(tag);
    }
    return writer;
}

constexpr uint32_t ManyTagCount = 200000;

// A sorted list walked from its head would take about n * n / 2 = 2e10 comparisons here.
constexpr uint64_t ComparisonsPerEntry = 48;

TEST(PreviousTagFixupsTest, OpeningAFileWithZeroBackPointersStaysLinearInItsTags)
{
    FlvWriter writer = ManyTags(ManyTagCount, 0);
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    PreviousTagFixups fixups;
    FLVParser parser(reader.get(), 0, &fixups);
    RecordFixups(parser, writer.Tags()[0].position, fixups);

    EXPECT_EQ(fixups.Count(), ManyTagCount - 1) << "every tag after the first gets an entry";
    EXPECT_LT(fixups.KeyComparisons(), ComparisonsPerEntry * ManyTagCount);
    EXPECT_EQ(reader->Reads(), ManyTagCount + 3)
        << "one per header; at the end one cut short, then the last back-pointer and the type byte that is not there";
}

TEST(PreviousTagFixupsTest, WalkingAFileOfWrongBackPointersLooksEveryTagUpQuickly)
{
    FlvWriter writer = ManyTags(ManyTagCount, 7); // 7 is never a tag's size here
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    PreviousTagFixups fixups;
    FLVParser parser(reader.get(), 0, &fixups);
    RecordFixups(parser, writer.Tags()[0].position, fixups);
    ASSERT_EQ(fixups.Count(), ManyTagCount - 1);

    // Forward over every tag, each back-pointer checked and found in the table.
    FLVTagHeader header;
    int64_t position = writer.Tags()[0].position;
    ASSERT_EQ(parser.ReadTagHeader(position, header), S_OK);
    uint32_t walked = 1;
    for (;;) {
        int64_t next = 0;
        HRESULT hr = parser.FindNextTag(position + header.DataSize + FLVPayloadOffset, 0,
                                        header.DataSize + FLVTagHeaderSize, FLVTagVideo, header, next);
        if (hr != S_OK) {
            ASSERT_EQ(hr, S_FALSE);
            break;
        }
        position = next;
        ++walked;
    }
    EXPECT_EQ(walked, ManyTagCount - ManyTagCount / 3);

    // And back to the first video tag through the recorded positions.
    uint32_t back = 0;
    while (parser.FindPreviousTag(position, FLVTagVideo, header, position, 0) == S_OK)
        ++back;
    EXPECT_EQ(back, walked - 1);
    EXPECT_EQ(position, writer.Tags()[0].position);
    EXPECT_LT(fixups.KeyComparisons(), 3 * ComparisonsPerEntry * ManyTagCount);
}

} // namespace
