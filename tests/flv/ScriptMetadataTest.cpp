/*
 * Builds script tag payloads in memory, feeds them to ScriptMetadata::Collect and checks what is
 * kept. The amf0 builders and OnMetaData make the payloads, and Describe turns the collected
 * properties into strings, so that a table row can hold an input beside its expected result. The
 * tables cover the kinds of value that are kept, where a walk ends, how far key-frame times step
 * back, and the bounds on count and bytes. The last test takes the longer path: a tag in an FLV
 * image, its header read by FLVParser, then ReadScriptMetadata with a collector attached.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flv/CountingReader.h"
#include "flv/ScriptData.h"
#include "flv/ScriptMetadata.h"
#include "support/FlvWriter.h"

namespace {

using namespace flvtest;
using amf0::Property;

// One collected property as "name=kind:value", so that a table compares them as text.
std::string Describe(const MetadataProperty& p)
{
    // 17 significant digits tell any two doubles apart, and %g drops trailing zeros, so 12.5 and
    // 640 print just like that. A value with no exact binary form would print all its digits, so
    // the expected texts use exact ones.
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", p.Number);
    switch (p.Kind) {
    case MetadataKind::Number:
        return p.Name + "=n:" + number;
    case MetadataKind::Boolean:
        return p.Name + (p.Boolean ? "=b:true" : "=b:false");
    case MetadataKind::String:
        return p.Name + "=s:" + p.Text;
    case MetadataKind::Date:
        return p.Name + "=d:" + number + "@" + std::to_string(p.TimeZoneMinutes);
    case MetadataKind::KeyframeCount:
        return p.Name + "=k:" + number;
    }
    // Reached by a kind without a case above; no expected row contains this text, so such a
    // property fails the comparison.
    return p.Name + "=?";
}

// Keeps the order of Properties(), so comparing the lists also checks the order and number of
// properties.
std::vector<std::string> Describe(const ScriptMetadata& metadata)
{
    std::vector<std::string> lines;
    for (const MetadataProperty& p : metadata.Properties())
        lines.push_back(Describe(p));
    return lines;
}

// Cuts bytes off the end. The input must hold at least that many: the subtraction is unsigned and
// would wrap to a huge size.
Bytes Cut(Bytes bytes, size_t dropped)
{
    bytes.resize(bytes.size() - dropped);
    return bytes;
}

// Both arrays get the same length. Keyframes(3) has times 0, 1, 2 and positions 0, 1000, 2000,
// which the collector reports as a count of 3 rather than as values.
Bytes Keyframes(size_t count)
{
    std::vector<Bytes> times, positions;
    for (size_t i = 0; i < count; ++i) {
        times.push_back(amf0::Number((double)i));
        positions.push_back(amf0::Number(1000.0 * (double)i));
    }
    return amf0::Object({{"filepositions", amf0::StrictArray(positions)}, {"times", amf0::StrictArray(times)}});
}

struct CollectCase {
    const char* label;
    Bytes payload;
    std::vector<std::string> expected;
};

TEST(ScriptMetadataTest, CollectsTheTopLevelPropertiesAsWritten)
{
    // The rows separate values that are skipped from values that end the walk. A reference or a
    // nested object is passed over and "after" is still found, while the unknown marker 0x04 loses
    // the "b" behind it. The early date, -12000000000000 ms, lies about 380 years before 1970,
    // near 1589. In the truncated nested row the cut takes 3 of the 8 bytes of the array's last
    // number, and "a", read before it, survives.
    const CollectCase cases[] = {
        {"strings keep their UTF-8 bytes",
         OnMetaData({{"title", amf0::String("Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC")}, {"artist", amf0::String("")}}),
         {"title=s:Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC", "artist=s:"}},
        {"numbers and booleans",
         OnMetaData({{"duration", amf0::Number(12.5)}, {"width", amf0::Number(640)}, {"stereo", amf0::Boolean(true)},
                     {"hasCuePoints", amf0::Boolean(false)}}),
         {"duration=n:12.5", "width=n:640", "stereo=b:true", "hasCuePoints=b:false"}},
        {"a date keeps its time zone",
         OnMetaData({{"creationdate", amf0::Date(1700000000000.0, -120)}, {"encoder", amf0::String("Lavf")}}),
         {"creationdate=d:1700000000000@-120", "encoder=s:Lavf"}},
        {"a date before 1601 is left out",
         OnMetaData({{"early", amf0::Date(-12000000000000.0, 0)}, {"after", amf0::Number(1)}}), {"after=n:1"}},
        {"a long string is a string", OnMetaData({{"comment", amf0::LongString("long")}}), {"comment=s:long"}},
        {"nested objects and strict arrays are left out, the walk goes on",
         OnMetaData({{"before", amf0::Number(1)},
                     {"object", amf0::Object({{"inner", amf0::String("x")}, {"deeper", amf0::Object({})}})},
                     {"array", amf0::StrictArray({amf0::Number(1), amf0::String("two"), amf0::Object({})})},
                     {"ecma", amf0::EcmaArray({{"k", amf0::Number(2)}})},
                     {"after", amf0::String("y")}}),
         {"before=n:1", "after=s:y"}},
        {"Null, Undefined and a reference are left out",
         OnMetaData({{"null", amf0::Null()}, {"undefined", amf0::Undefined()},
                     {"reference", Bytes{0x07, 0x00, 0x01}}, {"after", amf0::Boolean(true)}}),
         {"after=b:true"}},
        {"the keyframes index is summarised by its entries",
         OnMetaData({{"keyframes", Keyframes(3)}, {"lasttimestamp", amf0::Number(2)}}),
         {"keyframes=k:3", "lasttimestamp=n:2"}},
        {"an empty keyframes index", OnMetaData({{"keyframes", amf0::Object({})}}), {"keyframes=k:0"}},
        {"a truncated value ends the collection, keeping what came before",
         Cut(OnMetaData({{"duration", amf0::Number(3)}, {"title", amf0::String("cut short")}}), 6),
         {"duration=n:3"}},
        {"a truncated nested value ends it too",
         Cut(Join({amf0::String("onMetaData"), amf0::EcmaArray({{"a", amf0::Number(1)}}, amf0::Terminator::None),
                   amf0::Key("k"), amf0::StrictArray({amf0::Number(1), amf0::Number(2)})}), 3),
         {"a=n:1"}},
        {"the first of two properties of one name wins",
         OnMetaData({{"title", amf0::String("first")}, {"title", amf0::String("second")}}), {"title=s:first"}},
        {"an Object in place of the ECMA array",
         Join({amf0::String("onMetaData"), amf0::Object({{"width", amf0::Number(320)}})}), {"width=n:320"}},
        {"the declared count is not trusted",
         Join({amf0::String("onMetaData"),
               amf0::EcmaArray({{"a", amf0::Number(1)}, {"b", amf0::Number(2)}}, amf0::Terminator::ObjectEnd, 0)}),
         {"a=n:1", "b=n:2"}},
        {"members after the closing marker are not properties",
         Join({OnMetaData({{"a", amf0::Number(1)}}), amf0::Key("b"), amf0::Number(2)}), {"a=n:1"}},
        {"an unknown marker ends the collection",
         OnMetaData({{"a", amf0::Number(1)}, {"clip", Bytes{0x04}}, {"b", amf0::Number(2)}}), {"a=n:1"}},
    };
    // Each case needs a fresh collector, as one that has taken an onMetaData refuses the next.
    // Truncated payloads are also expected to give S_OK and count as collected.
    for (const CollectCase& c : cases) {
        ScriptMetadata metadata;
        EXPECT_EQ(metadata.Collect(c.payload.data(), (uint32_t)c.payload.size()), S_OK) << c.label;
        EXPECT_TRUE(metadata.Collected()) << c.label;
        EXPECT_EQ(Describe(metadata), c.expected) << c.label;
    }
}

// How far the key-frame index's times step back at most: a rewriter of a restarted recording
// indexes each part on its own clock.
TEST(ScriptMetadataTest, MeasuresHowFarTheIndexTimesStepBack)
{
    auto index = [](std::vector<Bytes> times) {
        return OnMetaData({{"keyframes", amf0::Object({{"times", amf0::StrictArray(std::move(times))}})}});
    };
    // The result is the largest drop between neighbouring numbers, not the sum. For 5, 4.5, 9, 2,
    // 3 the drops are 0.5 and 7, giving 7. In 3, "x", 1 the string is skipped and 1 is compared
    // with 3, giving 2. Falling file positions, 9 then 1, do not count.
    const struct {
        const char* label;
        Bytes payload;
        double stepBack;
    } cases[] = {
        {"rising times", index({amf0::Number(0), amf0::Number(1), amf0::Number(1), amf0::Number(2)}), 0.0},
        {"a restart after 70 s", index({amf0::Number(0), amf0::Number(69.8), amf0::Number(0), amf0::Number(1)}), 69.8},
        {"the largest of two steps",
         index({amf0::Number(5), amf0::Number(4.5), amf0::Number(9), amf0::Number(2), amf0::Number(3)}), 7.0},
        {"an element that is no number is passed over",
         index({amf0::Number(3), amf0::String("x"), amf0::Number(1)}), 2.0},
        {"without an index", OnMetaData({{"duration", amf0::Number(3)}}), 0.0},
        {"positions only",
         OnMetaData({{"keyframes",
                      amf0::Object({{"filepositions", amf0::StrictArray({amf0::Number(9), amf0::Number(1)})}})}}),
         0.0},
    };
    for (const auto& c : cases) {
        ScriptMetadata metadata;
        ASSERT_EQ(metadata.Collect(c.payload.data(), (uint32_t)c.payload.size()), S_OK) << c.label;
        EXPECT_DOUBLE_EQ(metadata.IndexStepBack(), c.stepBack) << c.label;
    }
}

// A script tag of another name returns S_FALSE and leaves the collector open for a later
// onMetaData. Once one is taken, the next is refused whole: the second tag's width is not merged
// in, although the first had none.
TEST(ScriptMetadataTest, TakesOnlyTheFirstOnMetaData)
{
    const Bytes other = Join({amf0::String("onCuePoint"), amf0::EcmaArray({{"name", amf0::String("cue")}})});
    const Bytes first = OnMetaData({{"title", amf0::String("first part")}});
    const Bytes second = OnMetaData({{"title", amf0::String("second part")}, {"width", amf0::Number(2)}});
    ScriptMetadata metadata;
    EXPECT_EQ(metadata.Collect(other.data(), (uint32_t)other.size()), S_FALSE);
    EXPECT_FALSE(metadata.Collected());
    EXPECT_EQ(metadata.Collect(first.data(), (uint32_t)first.size()), S_OK);
    EXPECT_EQ(metadata.Collect(second.data(), (uint32_t)second.size()), S_FALSE);
    EXPECT_EQ(Describe(metadata), std::vector<std::string>{"title=s:first part"});
}

TEST(ScriptMetadataTest, BoundsTheCountAndTheBytes)
{
    // The property lists start empty and are filled below, because their sizes depend on the
    // bounds.
    struct BoundCase {
        const char* label;
        std::vector<Property> properties;
        size_t kept;
        uint32_t leftOut;
    } cases[] = {
        {"more properties than the bound", {}, ScriptMetadata::MaxProperties, 10},
        {"strings past the byte bound", {}, 3, 2},
    };
    for (size_t i = 0; i < ScriptMetadata::MaxProperties + 10; ++i)
        cases[0].properties.push_back({"p" + std::to_string(i), amf0::Number((double)i)});
    // 20,000 bytes each: three fit in 64 KiB, the fourth does not, nor a fifth of 64 KiB.
    for (int i = 0; i < 5; ++i)
        cases[1].properties.push_back({"s" + std::to_string(i), amf0::LongString(std::string(20000 + i, 'x'))});
    // With their two-character names, the first three strings take 60,009 bytes; the fourth would
    // bring that to 80,014, above 65,536. This fifth fills the whole bound by its text alone, so
    // two are left out.
    cases[1].properties[4] = {"s4", amf0::LongString(std::string(ScriptMetadata::MaxBytes, 'y'))};
    for (const BoundCase& c : cases) {
        const Bytes payload = OnMetaData(c.properties);
        ScriptMetadata metadata;
        EXPECT_EQ(metadata.Collect(payload.data(), (uint32_t)payload.size()), S_OK) << c.label;
        EXPECT_EQ(metadata.Properties().size(), c.kept) << c.label;
        EXPECT_EQ(metadata.LeftOut(), c.leftOut) << c.label;
        // Names count towards the bound as well as texts.
        size_t bytes = 0;
        for (const MetadataProperty& p : metadata.Properties())
            bytes += p.Name.size() + p.Text.size();
        EXPECT_LE(bytes, ScriptMetadata::MaxBytes) << c.label;
    }
}

TEST(ScriptMetadataTest, ReadScriptMetadataCollectsBesideTheThreeProperties)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddScriptTag(OnMetaData(
        {{"duration", amf0::Number(2.5)}, {"videocodecid", amf0::Number(7)}, {"title", amf0::String("clip")}}));
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    FLVParser parser(reader.get(), 0, nullptr);
    FLVTagHeader header;
    ASSERT_EQ(parser.ReadTagHeader(tag.position, header), S_OK);
    uint32_t durationMs = 0;
    int32_t audio = 0, video = 0;
    ScriptMetadata metadata;
    // The collector is an extra output: duration and videocodecid fill their own variables and
    // still appear among the collected properties. The duration goes from 2.5 seconds to 2500 ms.
    // Audio starts at 0 here, so the -1 expected below shows that the call itself reports the
    // absent codec.
    ASSERT_EQ(ReadScriptMetadata(parser, tag.position, header, durationMs, audio, video, &metadata), S_OK);
    EXPECT_EQ(durationMs, 2500u);
    EXPECT_EQ(audio, -1);
    EXPECT_EQ(video, 7);
    EXPECT_EQ(Describe(metadata), (std::vector<std::string>{"duration=n:2.5", "videocodecid=n:7", "title=s:clip"}));
}

} // namespace
