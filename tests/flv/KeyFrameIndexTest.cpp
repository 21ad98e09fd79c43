#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "flv/CountingReader.h"
#include "flv/FLVParser.h"
#include "flv/KeyFrameIndex.h"
#include "flv/ScriptData.h"
#include "support/Amf0Writer.h"
#include "support/KeyFrameLists.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using amf0::Property;

Bytes Numbers(const std::vector<double>& values)
{
    std::vector<Bytes> elements;
    for (double value : values)
        elements.push_back(amf0::Number(value));
    return amf0::StrictArray(elements);
}

// onMetaData with a keyframes object as ffmpeg, yamdi and flvmeta write it.
Bytes WithKeyFrames(const std::vector<double>& positions, const std::vector<double>& seconds)
{
    return OnMetaData({{"duration", amf0::Number(20.0)},
                       {"keyframes", amf0::Object({{"filepositions", Numbers(positions)}, {"times", Numbers(seconds)}})}});
}

TEST(KeyFrameIndexTest, TakesWellFormedListsAndRefusesTheRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        Bytes payload;
        uint32_t entries;
    };
    const Case cases[] = {
        {"three entries", WithKeyFrames({1000, 5000, 9000}, {0, 2, 4}), 3},
        {"equal times are kept", WithKeyFrames({1000, 5000}, {2, 2}), 2},
        {"no keyframes object", OnMetaData({{"duration", amf0::Number(20.0)}}), 0},
        {"lists of different lengths", WithKeyFrames({1000, 5000, 9000}, {0, 2}), 0},
        {"positions that go back", WithKeyFrames({5000, 1000}, {0, 2}), 0},
        {"a repeated position", WithKeyFrames({1000, 1000}, {0, 2}), 0},
        {"times that go back", WithKeyFrames({1000, 5000}, {2, 0}), 0},
        {"a position inside the file header", WithKeyFrames({12, 5000}, {0, 2}), 0},
        {"a negative time", WithKeyFrames({1000, 5000}, {-1, 2}), 0},
        {"a time not a number", WithKeyFrames({1000, 5000}, {0, nan}), 0},
        {"a time past 32 bits of milliseconds", WithKeyFrames({1000, 5000}, {0, 5e6}), 0},
        {"a position past 2^53", WithKeyFrames({1000, 1e17}, {0, 2}), 0},
        {"empty lists", WithKeyFrames({}, {}), 0},
        {"a string among the times",
         OnMetaData({{"keyframes", amf0::Object({{"filepositions", Numbers({1000, 5000})},
                                                 {"times", amf0::StrictArray({amf0::Number(0), amf0::String("2")})}})}}),
         0},
    };
    for (const Case& c : cases) {
        KeyFrameIndex index;
        EXPECT_EQ(index.Take(c.payload.data(), (uint32_t)c.payload.size()), S_OK) << c.label;
        EXPECT_EQ(index.Size(), c.entries) << c.label;
    }
}

TEST(KeyFrameIndexTest, ListsLongerThanTheBoundAreNotKept)
{
    std::vector<double> positions, seconds;
    for (uint32_t i = 0; i <= KeyFrameIndex::MaxEntries; ++i) {
        positions.push_back(100.0 + i * 10.0);
        seconds.push_back(i);
    }
    const Bytes payload = WithKeyFrames(positions, seconds);
    KeyFrameIndex index;
    EXPECT_EQ(index.Take(payload.data(), (uint32_t)payload.size()), S_OK);
    EXPECT_TRUE(index.Empty());
    positions.pop_back();
    seconds.pop_back();
    const Bytes bounded = WithKeyFrames(positions, seconds);
    EXPECT_EQ(index.Take(bounded.data(), (uint32_t)bounded.size()), S_OK);
    EXPECT_EQ(index.Size(), KeyFrameIndex::MaxEntries);
}

TEST(KeyFrameIndexTest, BeforeFindsTheLastEntryAtOrBeforeATime)
{
    const Bytes payload = WithKeyFrames({1000, 5000, 9000, 13000}, {0, 2, 4.04, 6});
    KeyFrameIndex index;
    ASSERT_EQ(index.Take(payload.data(), (uint32_t)payload.size()), S_OK);
    struct Case {
        uint32_t timeMs;
        bool found;
        int64_t position; // where the tag's header is read: its back-pointer, 4 bytes before the type byte
        uint32_t entryMs;
    };
    const Case cases[] = {
        {0, true, 996, 0},       {1999, true, 996, 0},     {2000, true, 4996, 2000}, {4039, true, 4996, 2000},
        {4040, true, 8996, 4040}, {60000, true, 12996, 6000},
    };
    for (const Case& c : cases) {
        int64_t position = -1;
        uint32_t entry = 0;
        EXPECT_EQ(index.Before(c.timeMs, position, entry), c.found) << c.timeMs;
        EXPECT_EQ(position, c.position) << c.timeMs;
        EXPECT_EQ(entry, c.entryMs) << c.timeMs;
    }
    // Before the first entry nothing is.
    const Bytes late = WithKeyFrames({1000}, {3});
    KeyFrameIndex lateIndex;
    ASSERT_EQ(lateIndex.Take(late.data(), (uint32_t)late.size()), S_OK);
    int64_t position = -1;
    uint32_t entry = 0;
    EXPECT_FALSE(lateIndex.Before(2999, position, entry));
}

TEST(KeyFrameIndexTest, AnIndexHeldStaysWhenALaterTagBringsAnother)
{
    const Bytes first = WithKeyFrames({1000, 5000}, {0, 2});
    const Bytes second = WithKeyFrames({2000, 6000, 9000}, {0, 1, 2});
    KeyFrameIndex index;
    ASSERT_EQ(index.Take(first.data(), (uint32_t)first.size()), S_OK);
    ASSERT_EQ(index.Take(second.data(), (uint32_t)second.size()), S_OK);
    EXPECT_EQ(index.Size(), 2u);
}

// The index of a file's first tag, its onMetaData, as the opening takes it.
struct IndexedFile {
    explicit IndexedFile(Bytes image) : Reader(MakeCountingReader(std::move(image))), Parser(Reader.get(), 0, nullptr)
    {
        Parser.FirstTagPosition = FirstTag;
        FLVTagHeader header;
        uint32_t duration = 0;
        int32_t audio = -1, video = -1;
        EXPECT_EQ(Parser.ReadTagHeader(FirstTag, header), S_OK);
        EXPECT_EQ(ReadScriptMetadata(Parser, FirstTag, header, duration, audio, video, nullptr, nullptr, &Index), S_OK);
    }
    static constexpr int64_t FirstTag = 9;
    CountingReaderPtr Reader;
    FLVParser Parser;
    KeyFrameIndex Index;
};

TEST(KeyFrameIndexTest, AnEntryIsTrustedOnlyWhenItsTagIsTheKeyFrameItNames)
{
    IndexedFile file(ReadTestData("h264_mp3_20s_index.flv"));
    ASSERT_GT(file.Index.Size(), 5u) << "ffmpeg's add_keyframe_index lists every key frame";
    int64_t none = -1;
    uint32_t noTime = 0;
    EXPECT_FALSE(file.Index.CheckedBefore(file.Parser, 50, none, noTime)) << "the first key frame is at 100 ms";
    for (uint32_t target : {100u, 2500u, 7300u, 12500u, 19900u}) {
        int64_t position = -1;
        uint32_t time = 0;
        ASSERT_TRUE(file.Index.CheckedBefore(file.Parser, target, position, time)) << target;
        FLVTagHeader tag;
        ASSERT_EQ(file.Parser.ReadTagHeader(position, tag), S_OK);
        EXPECT_EQ(tag.TagType, FLVTagVideo) << target;
        EXPECT_TRUE(file.Parser.IsCleanPoint(tag, position)) << target;
        EXPECT_EQ(tag.TimeStamp, time) << target;
        EXPECT_LE(time, target);
        EXPECT_GT(time + 4100, target) << "the entry's key frame or the one before it";
    }
    // Pointing into the tags instead of at them, or at the back-pointers in front: refused, one read each.
    for (double by : {5.0, -4.0}) {
        IndexedFile moved(KeyFramePositionsMoved(ReadTestData("h264_mp3_20s_index.flv"), by));
        ASSERT_GT(moved.Index.Size(), 5u);
        for (uint32_t target : {2500u, 12500u}) {
            int64_t position = -1;
            uint32_t time = 0;
            EXPECT_FALSE(moved.Index.CheckedBefore(moved.Parser, target, position, time)) << by << " " << target;
            EXPECT_EQ(position, -1);
        }
    }
}

// The tag an entry names is held to what a tag found by a byte scan must pass, to the search's
// bounds (the first part of a joined file) and to the time listed for it; an entry that fails
// gives way to the one before it, or to no entry.
TEST(KeyFrameIndexTest, AnEntryFailingTheChainTheBoundsOrItsListedTimeGivesWay)
{
    const Bytes original = ReadTestData("h264_mp3_20s_index.flv");
    constexpr uint32_t Target = 12500;
    int64_t trusted = -1;
    uint32_t trustedTime = 0;
    {
        IndexedFile file(original);
        ASSERT_TRUE(file.Index.CheckedBefore(file.Parser, Target, trusted, trustedTime));
    }
    FLVTagHeader tag;
    {
        IndexedFile file(original);
        ASSERT_EQ(file.Parser.ReadTagHeader(trusted, tag), S_OK);
    }
    const size_t next = (size_t)(trusted + FLVPayloadOffset + tag.DataSize);
    ASSERT_LT(next + FLVPayloadOffset, original.size());

    // The element after the key frame damaged: its back-pointer and its type byte.
    Bytes broken = original;
    for (size_t i = 0; i < 5; ++i)
        broken[next + i] = 0x55;
    // The time listed 70 s away from the tag's own (a list in another time base).
    const Bytes shifted = KeyFrameTimesMoved(original, 70.0);

    struct Case {
        const char* label;
        const Bytes& image;
        uint32_t target;
        int64_t searchEnd;
        bool found;
    };
    const Case cases[] = {
        {"the chain after the tag broken", broken, Target, -1, true},
        {"the tag past the search's end", original, Target, trusted, true},
        {"listed 70 s from the tag's time", shifted, Target + 70000, -1, false},
    };
    for (const Case& c : cases) {
        IndexedFile file(c.image);
        file.Parser.SearchEnd = c.searchEnd;
        int64_t position = -1;
        uint32_t time = 0;
        EXPECT_EQ(file.Index.CheckedBefore(file.Parser, c.target, position, time), c.found) << c.label;
        if (!c.found)
            continue;
        EXPECT_LT(position, trusted) << c.label << ": the entry before";
        EXPECT_LT(time, trustedTime) << c.label;
        EXPECT_EQ(file.Parser.ReadTagHeader(position, tag), S_OK) << c.label;
        EXPECT_EQ(tag.TimeStamp, time) << c.label;
    }
}

} // namespace
