#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "flv/CountingReader.h"
#include "flv/ScriptData.h"
#include "support/FlvWriter.h"

namespace {

using namespace flvtest;
using amf0::Property;

constexpr uint32_t UntouchedDuration = 4242;

struct Metadata {
    HRESULT result = E_UNEXPECTED;
    uint32_t durationMs = UntouchedDuration;
    int32_t audioCodecId = 55;
    int32_t videoCodecId = 66;
};

// Reads the metadata of the one script tag in a file made of it.
Metadata ReadFromScriptTag(const Bytes& payload)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddScriptTag(payload);
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    FLVParser parser(reader.get(), 0, nullptr);
    FLVTagHeader header;
    Metadata out;
    if (parser.ReadTagHeader(tag.position, header) != S_OK)
        return out;
    out.result = ReadScriptMetadata(parser, tag.position, header, out.durationMs, out.audioCodecId, out.videoCodecId);
    return out;
}

Bytes Doubles(double value) { return amf0::Number(value); }

struct MetadataCase {
    const char* label;
    Bytes payload;
    uint32_t durationMs;
    int32_t audioCodecId;
    int32_t videoCodecId;
};

TEST(ScriptDataTest, ReadScriptMetadataFindsTheThreeProperties)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const MetadataCase cases[] = {
        {"duration 12.3456 s rounds up", OnMetaData({{"duration", Doubles(12.3456)}}), 12346, -1, -1},
        {"duration 10.0 s", OnMetaData({{"duration", Doubles(10.0)}}), 10000, -1, -1},
        {"duration 0.0005 s", OnMetaData({{"duration", Doubles(0.0005)}}), 1, -1, -1},
        {"duration as the String \"30\"", OnMetaData({{"duration", amf0::String("30")}}), 30000, -1, -1},
        {"a String's decimal prefix", OnMetaData({{"duration", amf0::String(" \t12.5s")}}), 12500, -1, -1},
        {"a String without a number is 0 s", OnMetaData({{"duration", amf0::String("abc")}}), 0, -1, -1},
        {"codec identifiers truncate toward zero",
         OnMetaData({{"videocodecid", Doubles(7.0)}, {"audiocodecid", Doubles(10.9)}}), UntouchedDuration, 10, 7},
        {"negative codec identifier", OnMetaData({{"audiocodecid", Doubles(-2.7)}}), UntouchedDuration, -2, -1},
        {"codec identifier as a String", OnMetaData({{"videocodecid", amf0::String("12")}}), UntouchedDuration, -1,
         12},
        {"no such keys", OnMetaData({{"width", Doubles(320)}, {"encoder", amf0::String("x")}}), UntouchedDuration,
         -1, -1},
        {"a Date before duration aborts the walk",
         OnMetaData({{"creationdate", amf0::Date(0, 0)}, {"duration", Doubles(5)}, {"videocodecid", Doubles(7)}}),
         UntouchedDuration, -1, -1},
        {"a Null ahead of the codec identifiers",
         OnMetaData({{"duration", Doubles(5)}, {"nothing", amf0::Null()}, {"audiocodecid", Doubles(2)},
                     {"videocodecid", Doubles(2)}}),
         5000, -1, -1},
        {"Undefined aborts", OnMetaData({{"u", amf0::Undefined()}, {"duration", Doubles(5)}}), UntouchedDuration, -1,
         -1},
        {"a Reference aborts", OnMetaData({{"r", Join({U8(amf0::Marker::Reference), U16(1)})}, {"duration", Doubles(5)}}),
         UntouchedDuration, -1, -1},
        {"a MovieClip aborts", OnMetaData({{"m", U8(amf0::Marker::MovieClip)}, {"duration", Doubles(5)}}),
         UntouchedDuration, -1, -1},
        {"a Long string aborts", OnMetaData({{"l", amf0::LongString("long")}, {"duration", Doubles(5)}}),
         UntouchedDuration, -1, -1},
        {"a capital D is another name", OnMetaData({{"Duration", Doubles(5)}}), UntouchedDuration, -1, -1},
        {"a trailing s is another name", OnMetaData({{"durations", Doubles(5)}}), UntouchedDuration, -1, -1},
        {"a prefix is another name", OnMetaData({{"durat", Doubles(5)}}), UntouchedDuration, -1, -1},
        {"an ECMA array declaring 0 members is walked in full",
         Join({amf0::String("onMetaData"), amf0::EcmaArray({{"videocodecid", Doubles(4)}, {"duration", Doubles(2)}},
                                                           amf0::Terminator::ObjectEnd, 0u)}),
         2000, -1, 4},
        {"an ECMA array without an end marker ends with the data",
         Join({amf0::String("onMetaData"),
               amf0::EcmaArray({{"width", Doubles(1)}, {"duration", Doubles(3)}}, amf0::Terminator::None)}),
         3000, -1, -1},
        {"a Strict array named duration gives its first element",
         OnMetaData({{"duration", amf0::StrictArray({Doubles(3.5), Doubles(9)})}}), 3500, -1, -1},
        {"a Boolean duration leaves it unset, the other passes go on",
         OnMetaData({{"duration", amf0::Boolean(true)}, {"audiocodecid", Doubles(10)}}), UntouchedDuration, 10, -1},
        {"an Object named duration is reported after its members",
         OnMetaData({{"duration", amf0::Object({{"x", Doubles(1)}})}, {"videocodecid", Doubles(7)}}),
         UntouchedDuration, -1, 7},
        {"the properties may stand in any object",
         Join({amf0::String("onMetaData"), amf0::EcmaArray({{"width", Doubles(1)}}),
               amf0::Object({{"inner", amf0::Object({{"duration", Doubles(8)}})}})}),
         8000, -1, -1},
        {"the first duration wins", OnMetaData({{"duration", Doubles(1)}, {"duration", Doubles(2)}}), 1000, -1, -1},
        {"a NaN duration counts as absent", OnMetaData({{"duration", Doubles(nan)}}), UntouchedDuration, -1, -1},
        {"an infinite duration counts as absent", OnMetaData({{"duration", Doubles(infinity)}}), UntouchedDuration,
         -1, -1},
        {"a duration beyond 32 bits of ms counts as absent", OnMetaData({{"duration", Doubles(5e6)}}),
         UntouchedDuration, -1, -1},
        {"a negative duration counts as absent", OnMetaData({{"duration", Doubles(-5)}}), UntouchedDuration, -1, -1},
        {"a String of digits beyond range counts as absent", OnMetaData({{"duration", amf0::String("1e400")}}),
         UntouchedDuration, -1, -1},
        {"NaN and out-of-range codec identifiers count as absent",
         OnMetaData({{"videocodecid", Doubles(nan)}, {"audiocodecid", Doubles(3e9)}}), UntouchedDuration, -1, -1},
        {"an infinite codec identifier counts as absent", OnMetaData({{"videocodecid", Doubles(-infinity)}}),
         UntouchedDuration, -1, -1},
        {"data ending inside the duration value",
         Join({amf0::String("onMetaData"), U8(amf0::Marker::EcmaArray), U32(1), amf0::Key("duration"),
               U8(amf0::Marker::Number), U32(0x40140000)}),
         UntouchedDuration, -1, -1},
        {"nested 64 deep is read", amf0::NestedObjects(64, "duration", Doubles(6)), 6000, -1, -1},
        {"nested 65 deep is refused like data cut short", amf0::NestedObjects(65, "duration", Doubles(6)),
         UntouchedDuration, -1, -1},
        {"the usual metadata",
         OnMetaData({{"duration", Doubles(61.25)},
                     {"width", Doubles(640)},
                     {"videocodecid", Doubles(7)},
                     {"audiocodecid", Doubles(10)},
                     {"stereo", amf0::Boolean(true)},
                     {"encoder", amf0::String("Lavf")},
                     {"keyframes", amf0::Object({{"times", amf0::StrictArray({Doubles(0), Doubles(2)})},
                                                 {"filepositions", amf0::StrictArray({Doubles(13), Doubles(900)})}})}}),
         61250, 10, 7},
    };
    for (const MetadataCase& c : cases) {
        Metadata got = ReadFromScriptTag(c.payload);
        EXPECT_EQ(got.result, S_OK) << c.label;
        EXPECT_EQ(got.durationMs, c.durationMs) << c.label;
        EXPECT_EQ(got.audioCodecId, c.audioCodecId) << c.label;
        EXPECT_EQ(got.videoCodecId, c.videoCodecId) << c.label;
    }
}

TEST(ScriptDataTest, AnEmptyScriptTagGivesNoDurationAndNoCodecs)
{
    Metadata got = ReadFromScriptTag({});
    EXPECT_EQ(got.result, S_OK);
    EXPECT_EQ(got.durationMs, UntouchedDuration);
    EXPECT_EQ(got.audioCodecId, -1);
    EXPECT_EQ(got.videoCodecId, -1);
}

TEST(ScriptDataTest, AReadFailureIsReturnedAndSetsNothing)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddScriptTag(OnMetaData({{"duration", Doubles(5)}, {"videocodecid", Doubles(7)}}));
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    FLVParser parser(reader.get(), 0, nullptr);
    FLVTagHeader header;
    ASSERT_EQ(parser.ReadTagHeader(tag.position, header), S_OK);
    reader->FailReadsCovering(tag.payloadOffset, E_ACCESSDENIED);
    Metadata got;
    EXPECT_EQ(ReadScriptMetadata(parser, tag.position, header, got.durationMs, got.audioCodecId, got.videoCodecId),
              E_ACCESSDENIED);
    EXPECT_EQ(got.durationMs, UntouchedDuration);
    EXPECT_EQ(got.audioCodecId, 55);
    EXPECT_EQ(got.videoCodecId, 66);
}

TEST(ScriptDataTest, NoReaderIsAnError)
{
    FLVParser parser(nullptr, 0, nullptr);
    FLVTagHeader header;
    header.TagType = FLVTagScript;
    header.DataSize = 30;
    Metadata got;
    EXPECT_EQ(ReadScriptMetadata(parser, 9, header, got.durationMs, got.audioCodecId, got.videoCodecId), E_POINTER);
}

TEST(ScriptDataTest, ATagCutByTheEndOfTheFileIsWalkedAsFarAsTheDataGoes)
{
    const Bytes payload = OnMetaData({{"videocodecid", Doubles(7)}, {"duration", Doubles(5)}, {"audiocodecid", Doubles(2)}});
    FlvWriter writer;
    WrittenTag tag = writer.AddScriptTag(payload);
    // Cut inside the duration's double: the codec before it is read, nothing after it.
    const std::string image(writer.Image().begin(), writer.Image().end());
    const size_t durationKey = image.find("duration");
    ASSERT_NE(durationKey, std::string::npos);
    writer.Truncate(durationKey + 8 + 4);
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    FLVParser parser(reader.get(), 0, nullptr);
    FLVTagHeader header;
    ASSERT_EQ(parser.ReadTagHeader(tag.position, header), S_OK);
    ASSERT_EQ(header.DataSize, payload.size());
    Metadata got;
    EXPECT_EQ(ReadScriptMetadata(parser, tag.position, header, got.durationMs, got.audioCodecId, got.videoCodecId),
              S_OK);
    EXPECT_EQ(got.videoCodecId, 7);
    EXPECT_EQ(got.durationMs, UntouchedDuration);
    EXPECT_EQ(got.audioCodecId, -1);
    ASSERT_EQ(reader->BulkReads().size(), 1u);
    EXPECT_EQ(reader->BulkReads()[0].Position + reader->BulkReads()[0].Length, (int64_t)writer.Size())
        << "no more is read than the file holds";
}

TEST(ScriptDataTest, AShortReadWalksNothingItCannotVouchFor)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddScriptTag(OnMetaData({{"duration", Doubles(5)}, {"videocodecid", Doubles(7)}}));
    const int64_t fullLength = (int64_t)writer.Size();
    writer.Truncate((size_t)tag.position + 15 + 10);
    // The length still counts the whole tag, so the payload read comes back short.
    CountingReaderPtr reader = MakeCountingReader(writer.Image());
    reader->ReportLength(fullLength);
    FLVParser parser(reader.get(), 0, nullptr);
    FLVTagHeader header;
    ASSERT_EQ(parser.ReadTagHeader(tag.position, header), S_OK);
    Metadata got;
    EXPECT_EQ(ReadScriptMetadata(parser, tag.position, header, got.durationMs, got.audioCodecId, got.videoCodecId),
              S_OK);
    EXPECT_EQ(got.durationMs, UntouchedDuration);
    EXPECT_EQ(got.audioCodecId, -1);
    EXPECT_EQ(got.videoCodecId, -1);
}

// `times` copies of a container's opening bytes, then the value at the bottom.
Bytes Nested(const Bytes& opening, uint32_t times, const Bytes& bottom)
{
    Bytes out;
    out.reserve(opening.size() * times + bottom.size());
    for (uint32_t i = 0; i < times; ++i)
        out.insert(out.end(), opening.begin(), opening.end());
    Append(out, bottom);
    return out;
}

TEST(ScriptDataTest, NestingFarBeyondTheBoundReturnsCleanly)
{
    // Without a bound each level is a level of recursion: a million of them exhaust the stack.
    constexpr uint32_t Depth = 1000000;
    struct Case {
        const char* label;
        Bytes payload;
    };
    const Case cases[] = {
        {"Objects", Nested(Join({U8(amf0::Marker::Object), amf0::Key("duration")}), Depth, Doubles(6))},
        {"ECMA arrays", Nested(Join({U8(amf0::Marker::EcmaArray), U32(1), amf0::Key("duration")}), Depth, Doubles(6))},
        {"Strict arrays", Nested(Join({U8(amf0::Marker::StrictArray), U32(1)}), Depth, Doubles(6))},
    };
    for (const Case& c : cases) {
        ScriptDataCursor cursor(c.payload.data(), (uint32_t)c.payload.size());
        double value = 0;
        int type = -1;
        EXPECT_EQ(ParseScriptValue(cursor, type, nullptr, 0, DurationCallback, &value), STG_E_INVALIDHEADER) << c.label;
    }
    Metadata got = ReadFromScriptTag(cases[2].payload);
    EXPECT_EQ(got.result, S_OK);
    EXPECT_EQ(got.durationMs, UntouchedDuration);
}

// ---- The walker

struct Visit {
    int type;
    std::string name; // "(none)" for a null name
    uint32_t valueLength;
    uint32_t dataLength;
    std::string data;
};

int Record(int type, const uint8_t* name, uint32_t nameLength, const uint8_t* value, uint32_t valueLength,
           const uint8_t* data, uint32_t dataLength, void* context)
{
    auto* visits = static_cast<std::vector<Visit>*>(context);
    EXPECT_GE(data, value);
    EXPECT_LE(data + dataLength, value + valueLength);
    EXPECT_EQ(*value, type) << "a value starts at its marker";
    visits->push_back({type, name ? std::string(name, name + nameLength) : "(none)", valueLength, dataLength,
                       std::string(data, data + dataLength)});
    return 0;
}

TEST(ScriptDataTest, CallbacksComeAfterTheValuesNestedInTheirContainer)
{
    const Bytes object = amf0::Object({{"a", Doubles(1)},
                                       {"s", amf0::String("xy")},
                                       {"b", amf0::StrictArray({Doubles(2), amf0::Boolean(false)})}});
    ScriptDataCursor cursor(object.data(), (uint32_t)object.size());
    std::vector<Visit> visits;
    int type = -1;
    ASSERT_EQ(ParseScriptValue(cursor, type, nullptr, 0, Record, &visits), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(cursor.Remaining, 0u);
    struct Expected {
        int type;
        const char* name;
        uint32_t valueLength;
        uint32_t dataLength;
    };
    const Expected expected[] = {
        {0, "a", 9, 8},
        {2, "s", 5, 2},
        {0, "b", 9, 8},  // an array's elements carry the array's key
        {1, "b", 2, 1},
        {10, "b", 5 + 9 + 2, 4 + 9 + 2},
        {9, "", 1, 0},   // the empty key in front of the end marker
        {3, "(none)", (uint32_t)object.size(), (uint32_t)object.size() - 1},
    };
    ASSERT_EQ(visits.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < visits.size(); ++i) {
        EXPECT_EQ(visits[i].type, expected[i].type) << i;
        EXPECT_EQ(visits[i].name, expected[i].name) << i;
        EXPECT_EQ(visits[i].valueLength, expected[i].valueLength) << i;
        EXPECT_EQ(visits[i].dataLength, expected[i].dataLength) << i;
    }
    EXPECT_EQ(visits[1].data, "xy") << "a String's data is its characters";
}

int StopAtTheSecondNumber(int type, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                          void* context)
{
    int& numbers = *static_cast<int*>(context);
    return type == 0 && ++numbers == 2 ? 42 : 0;
}

TEST(ScriptDataTest, ACallbackResultUnwindsTheWholeWalk)
{
    const Bytes value = amf0::Object({{"o", amf0::Object({{"a", Doubles(1)}, {"b", Doubles(2)}})}, {"c", Doubles(3)}});
    ScriptDataCursor cursor(value.data(), (uint32_t)value.size());
    int numbers = 0;
    int type = -1;
    EXPECT_EQ(ParseScriptValue(cursor, type, nullptr, 0, StopAtTheSecondNumber, &numbers), 42);
    EXPECT_EQ(numbers, 2);
}

int Continue(int, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, void*) { return 0; }

TEST(ScriptDataTest, ParseScriptValueResults)
{
    struct Case {
        const char* label;
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {"no byte at all", {}, STG_E_INVALIDHEADER},
        {"a Number of 7 bytes", Join({U8(0), U32(0), U16(0), U8(0)}), STG_E_INVALIDHEADER},
        {"a Boolean without its byte", U8(1), STG_E_INVALIDHEADER},
        {"a String length of one byte", Join({U8(2), U8(0)}), STG_E_INVALIDHEADER},
        {"a String longer than the data", Join({U8(2), U16(5), Text("abcd")}), STG_E_INVALIDHEADER},
        {"an Object key cut short", Join({U8(3), U16(4), Text("ab")}), STG_E_INVALIDHEADER},
        {"an Object key without its value", Join({U8(3), amf0::Key("k")}), STG_E_INVALIDHEADER},
        {"an ECMA count of 3 bytes", Join({U8(8), U16(0), U8(0)}), STG_E_INVALIDHEADER},
        {"a Strict array count of 2 bytes", Join({U8(10), U16(0)}), STG_E_INVALIDHEADER},
        {"a Strict array counting beyond its data", Join({U8(10), U32(0x7FFFFFFF), Doubles(1)}), STG_E_INVALIDHEADER},
        {"a Strict array with a negative count holds nothing", Join({U8(10), U32(0xFFFFFFFF)}), 0},
        {"an Object that ends with the data", Join({U8(3), amf0::Key("k"), Doubles(1)}), 0},
        {"a lone end marker", U8(9), 0},
        {"Null", amf0::Null(), 1},
        {"Undefined", amf0::Undefined(), 1},
        {"a Date", amf0::Date(0, 0), 1},
        {"a Long string", amf0::LongString("x"), 1},
        {"marker 0xFF", U8(0xFF), 1},
    };
    for (const Case& c : cases) {
        ScriptDataCursor cursor(c.bytes.data(), (uint32_t)c.bytes.size());
        int type = -1;
        EXPECT_EQ(ParseScriptValue(cursor, type, nullptr, 0, Continue, nullptr), c.expected) << c.label;
        EXPECT_LE(cursor.Remaining, c.bytes.size()) << c.label;
        EXPECT_EQ(cursor.Current + cursor.Remaining, c.bytes.data() + c.bytes.size()) << c.label;
    }
}

TEST(ScriptDataTest, ReadScriptStringChecksItsLengthAgainstTheData)
{
    const Bytes good = Join({U16(3), Text("abc"), U8(7)});
    ScriptDataCursor cursor(good.data(), (uint32_t)good.size());
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ReadScriptString(cursor, data, length), 0);
    EXPECT_EQ(std::string(data, data + length), "abc");
    EXPECT_EQ(cursor.Remaining, 1u);

    const Bytes tooLong = Join({U16(4), Text("abc")});
    ScriptDataCursor shortCursor(tooLong.data(), (uint32_t)tooLong.size());
    EXPECT_EQ(ReadScriptString(shortCursor, data, length), STG_E_INVALIDHEADER);
    EXPECT_EQ(shortCursor.Remaining, tooLong.size()) << "nothing is consumed";
    const Bytes one = U8(0);
    ScriptDataCursor oneCursor(one.data(), 1);
    EXPECT_EQ(ReadScriptString(oneCursor, data, length), STG_E_INVALIDHEADER);
}

TEST(ScriptDataTest, ScriptValueToDoubleConvertsNumbersAndDecimalStrings)
{
    struct Case {
        const char* label;
        int type;
        Bytes data;
        HRESULT result;
        double expected;
    };
    const Case cases[] = {
        {"a Number", 0, Double(2.5), S_OK, 2.5},
        {"a String", 2, Text("30"), S_OK, 30},
        {"leading white space", 2, Text(" \t\n7"), S_OK, 7},
        {"a fraction without digits before it", 2, Text(".5"), S_OK, 0.5},
        {"a sign and an exponent", 2, Text("-.5e1x"), S_OK, -5},
        {"an exponent without digits is not part of the number", 2, Text("1e"), S_OK, 1},
        {"hexadecimal is not decimal", 2, Text("0x10"), S_OK, 0},
        {"inf is not decimal", 2, Text("inf"), S_OK, 0},
        {"a sign alone", 2, Text("+"), S_OK, 0},
        {"an empty String", 2, {}, S_OK, 0},
        {"a zero byte ends the text", 2, Join({Text("3"), U8(0), Text("4")}), S_OK, 3},
        {"a Boolean", 1, U8(1), E_INVALIDARG, -1},
        {"an Object", 3, {}, E_INVALIDARG, -1},
    };
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_EQ(ScriptValueToDouble(c.type, c.data.data(), (uint32_t)c.data.size(), value), c.result) << c.label;
        EXPECT_EQ(value, c.expected) << c.label;
    }
}

} // namespace
