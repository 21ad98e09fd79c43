/*
 * Checks how FLVParser reads headers, walks tags forward and backward, extends 24-bit times, finds
 * the tag chain again by scanning, and tells key frames. Each image is built in memory, read
 * through a counting reader, and the results are compared with the positions the writer recorded.
 * A tag's position is that of the four-byte back-pointer in front of it, so its type byte lies at
 * position + 4 and its payload at position + 15. A backward walk starts from the header of the tag
 * it leaves, which must be filled in first. Result codes are compared exactly, because S_FALSE
 * counts as success in COM.
 */
#include <gtest/gtest.h>

#include "flv/CountingReader.h"
#include "flv/FLVParser.h"
#include "flv/Wraparound.h"
#include "support/FlvWriter.h"

namespace {

using namespace flvtest;

// A parser over an image, with the reader it reads through.
struct Parsed {
    explicit Parsed(Bytes image, PreviousTagFixups* fixups = nullptr)
        : Reader(MakeCountingReader(std::move(image))), Parser(Reader.get(), 0, fixups)
    {
    }
    // Members are initialised in the order they are declared, not in that of the initialiser list.
    // Reader has to come before Parser, whose initialiser calls Reader.get(). The same order
    // destroys the parser before the reader it points to.
    CountingReaderPtr Reader;
    FLVParser Parser;
};

// Only the first byte is given, because it is what IsCleanPoint looks at in a video tag. The zeros
// after it also matter to the scan tests: none of them equals a tag type (8, 9 or 18), so such a
// payload offers no false candidates.
Bytes Payload(uint8_t first, size_t size)
{
    Bytes payload(size, 0);
    // An empty payload has no element 0 to write to.
    if (size)
        payload[0] = first;
    return payload;
}

// ---- ReadFileHeader

struct FileHeaderCase {
    const char* label;
    Bytes bytes;
    // S_FALSE stands for a file that ends before the header does, and VFW_E_INVALID_FILE_FORMAT
    // for a whole header with an unacceptable field.
    HRESULT expected;
};

// Gives 13 bytes: the nine of the file header (3 + 1 + 1 + 4) and the zero back-pointer that
// precedes the first tag. Cases that need a shorter file build their bytes themselves.
Bytes HeaderBytes(const char* signature, uint8_t version, uint8_t flags, uint32_t dataOffset)
{
    return Join({Text(signature), U8(version), U8(flags), U32(dataOffset), U32(0)});
}

TEST(FLVParserTest, ReadFileHeaderAcceptsAndRefuses)
{
    // A header passes when the signature is exactly "FLV", bit 0x01 or 0x04 is set, and the data
    // offset is at least 9. 0xFA is 0xFF without those two bits, so it shows that no other bit can
    // stand in for them. 0xF9 passes because bits beside a media flag are ignored.
    const FileHeaderCase cases[] = {
        {"video flag only", HeaderBytes("FLV", 1, 0x01, 9), S_OK},
        {"audio flag only", HeaderBytes("FLV", 1, 0x04, 9), S_OK},
        {"both flags", HeaderBytes("FLV", 1, 0x05, 9), S_OK},
        {"other bits beside the video flag", HeaderBytes("FLV", 1, 0xF9, 9), S_OK},
        {"any version", HeaderBytes("FLV", 0xFF, 0x05, 9), S_OK},
        {"a larger data offset", HeaderBytes("FLV", 1, 0x05, 0x100), S_OK},
        {"flag 0x02 alone", HeaderBytes("FLV", 1, 0x02, 9), VFW_E_INVALID_FILE_FORMAT},
        {"no flags", HeaderBytes("FLV", 1, 0x00, 9), VFW_E_INVALID_FILE_FORMAT},
        {"every bit but the two media flags", HeaderBytes("FLV", 1, 0xFA, 9), VFW_E_INVALID_FILE_FORMAT},
        {"data offset 8", HeaderBytes("FLV", 1, 0x05, 8), VFW_E_INVALID_FILE_FORMAT},
        {"data offset 0", HeaderBytes("FLV", 1, 0x05, 0), VFW_E_INVALID_FILE_FORMAT},
        {"lower-case signature", HeaderBytes("flv", 1, 0x05, 9), VFW_E_INVALID_FILE_FORMAT},
        {"other signature", HeaderBytes("FLW", 1, 0x05, 9), VFW_E_INVALID_FILE_FORMAT},
        {"a 2-byte file", Text("FL"), S_FALSE},
        {"the signature only", Text("FLV"), S_FALSE},
        {"data offset cut short", Join({Text("FLV"), U8(1), U8(5), U16(0)}), S_FALSE},
        {"an empty file", Bytes{}, S_FALSE},
    };
    for (const FileHeaderCase& c : cases) {
        Parsed parsed(c.bytes);
        FLVFileHeader header;
        EXPECT_EQ(parsed.Parser.ReadFileHeader(header), c.expected) << c.label;
    }
}

TEST(FLVParserTest, ReadFileHeaderKeepsItsFields)
{
    // 0x1234 has two different low bytes, so a wrong byte order would show. It is also far beyond
    // the 13 bytes of this image, which shows that the offset is not checked against the file's
    // length here.
    Parsed parsed(HeaderBytes("FLV", 3, 0x05, 0x1234));
    FLVFileHeader header;
    ASSERT_EQ(parsed.Parser.ReadFileHeader(header), S_OK);
    EXPECT_EQ(std::string(header.Signature, header.Signature + 3), "FLV");
    EXPECT_EQ(header.Version, 3);
    EXPECT_EQ(header.TypeFlags, 0x05);
    EXPECT_EQ(header.DataOffset, 0x1234u);
}

TEST(FLVParserTest, EveryReadingOperationWantsAReader)
{
    // Building a parser without a reader is allowed and leaves AvailableLength at 0. The missing
    // reader is reported by each operation as E_POINTER, which keeps it apart from the S_FALSE of
    // a file that has ended.
    FLVParser parser(nullptr, 0, nullptr);
    FLVFileHeader file;
    FLVTagHeader tag;
    int64_t found = 0;
    EXPECT_EQ(parser.AvailableLength, 0);
    EXPECT_EQ(parser.ReadFileHeader(file), E_POINTER);
    EXPECT_EQ(parser.ReadTagHeader(9, tag), E_POINTER);
    EXPECT_EQ(parser.FindNextTag(9, 0, 0, FLVTagVideo, tag, found), E_POINTER);
    // The back-pointer must be set to something other than 0, since a zero one ends a backward
    // walk with S_FALSE. With 20 the walk has a target to read, 100 - 20 - 4 = 76, and so needs
    // the reader.
    tag.PreviousTagSize = 20;
    EXPECT_EQ(parser.FindPreviousTag(100, FLVTagVideo, tag, found, 0), E_POINTER);
    EXPECT_EQ(parser.FindNextTagHeaderSlow(0, 0, tag, found), E_POINTER);
}

TEST(FLVParserTest, LengthsComeFromTheReaderOrAreZero)
{
    Parsed parsed(Bytes(1000, 0));
    EXPECT_EQ(parsed.Parser.TotalLength, 1000);
    EXPECT_EQ(parsed.Parser.AvailableLength, 1000);

    CountingReaderPtr failing = MakeCountingReader(Bytes(1000, 0));
    // Set before the parser is built, because the lengths are then read as plain members and there
    // is no later call that could report the failure. It shows up only as two zeros, while the
    // duration handed to the constructor is kept.
    failing->FailLength(E_FAIL);
    FLVParser parser(failing.get(), 5, nullptr);
    EXPECT_EQ(parser.TotalLength, 0);
    EXPECT_EQ(parser.AvailableLength, 0);
    EXPECT_EQ(parser.DurationMs, 5u);
}

// ---- ReadTagHeader

TEST(FLVParserTest, ReadTagHeaderReadsEveryField)
{
    const Bytes element = {
        0x00, 0x00, 0x01, 0x2C, // PreviousTagSize: 300
        0x09,                   // TagType: video
        0x00, 0x01, 0x02,       // DataSize: 258
        0xAB, 0xCD, 0xEF,       // Timestamp: low 24 bits
        0x7F,                   // TimestampExtended: the time's top byte
        0x00, 0x00, 0x05,       // StreamID
    };
    // The seven filler bytes put the element at an odd offset, away from the start of the image. A
    // field read from a wrong place would pick up 0xEE or shift the distinct bytes of the element.
    Parsed parsed(Join({Bytes(7, 0xEE), element}));
    FLVTagHeader header;
    ASSERT_EQ(parsed.Parser.ReadTagHeader(7, header), S_OK);
    EXPECT_EQ(header.PreviousTagSize, 300u);
    EXPECT_EQ(header.TagType, 9);
    EXPECT_EQ(header.DataSize, 258u);
    EXPECT_EQ(header.TimeStamp, 0x7FABCDEFu);
    // The extension byte is used twice: as the top byte of the 32-bit time, and, with the 24-bit
    // stream ID below it, as the top byte of this field. 0x7F and 0x000005 give 0x7F000005.
    EXPECT_EQ(header.ExtStreamID, 0x7F000005u);
    EXPECT_EQ(parsed.Reader->Reads(), 1u) << "the element in one read";
}

TEST(FLVParserTest, ReadTagHeaderCutShortKeepsTheFieldsBeforeTheCut)
{
    const Bytes element = {
        0x00, 0x00, 0x00, 0x10, // PreviousTagSize: 16
        0x08,                   // TagType: audio
        0x00, 0x00, 0x20,       // DataSize: 32
        0x00,                   // Timestamp, cut after its first byte
    };
    Parsed parsed(element);
    FLVTagHeader header;
    // A mark to tell whether the field is written. The image holds 9 of the element's 15 bytes, so
    // the time is cut after one byte of three. A partly read field must leave the old value alone,
    // while the complete fields before it are filled in.
    header.TimeStamp = 77;
    EXPECT_EQ(parsed.Parser.ReadTagHeader(0, header), S_FALSE);
    EXPECT_EQ(header.PreviousTagSize, 16u);
    EXPECT_EQ(header.TagType, 8);
    EXPECT_EQ(header.DataSize, 32u);
    EXPECT_EQ(header.TimeStamp, 77u);
}

// ---- Walking the tags

// Script, video, audio, a 0x29 tag, video, audio, video.
struct MixedFile {
    MixedFile()
    {
        script = writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1.0)}}));
        video0 = writer.AddVideoTag(0, Payload(0x17, 30));
        audio0 = writer.AddAudioTag(0, Payload(0xAF, 12));
        // 0x29 is the video type 9 with bit 0x20 set. The whole byte is compared with the wanted
        // type, so this tag counts as another type although its payload begins like a key frame.
        flagged = writer.AddTag(0x29, 20, Payload(0x17, 25));
        video1 = writer.AddVideoTag(40, Payload(0x27, 31));
        // Its time, 23, is behind the 40 of the video tag before it. Tags follow each other by
        // file position, and such a small step back must not be taken for a wrap of the 24-bit
        // time.
        audio1 = writer.AddAudioTag(23, Payload(0xAF, 13));
        video2 = writer.AddVideoTag(80, Payload(0x27, 32));
    }
    FlvWriter writer;
    WrittenTag script, video0, audio0, flagged, video1, audio1, video2;
};

TEST(FLVParserTest, FindNextTagWalksForwardOverMixedTypes)
{
    MixedFile file;
    Parsed parsed(file.writer.Image());
    FLVTagHeader header;
    int64_t found = 0;

    // The arguments after the start position are the reference time for extending the found time
    // and the size that the back-pointer at the start ought to hold. That size is the DataSize of
    // the tag before plus its 11 header bytes, so 30 + 11 after video0. The search includes the
    // tag at the start position itself.
    ASSERT_EQ(parsed.Parser.FindNextTag(file.script.position, 0, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(found, file.video0.position);
    EXPECT_EQ(header.DataSize, 30u);

    // The 0x29 tag is never taken for video and is stepped over by its DataSize.
    ASSERT_EQ(parsed.Parser.FindNextTag(file.audio0.position, 0, 30 + 11, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(found, file.video1.position);
    EXPECT_EQ(header.TimeStamp, 40u);

    ASSERT_EQ(parsed.Parser.FindNextTag(file.video0.nextPosition, 0, 30 + 11, FLVTagAudio, header, found), S_OK);
    EXPECT_EQ(found, file.audio0.position);
    ASSERT_EQ(parsed.Parser.FindNextTag(file.audio0.nextPosition, 0, 12 + 11, FLVTagAudio, header, found), S_OK);
    EXPECT_EQ(found, file.audio1.position);
    EXPECT_EQ(header.TimeStamp, 23u);

    // A value that no search could return as a position. At the end of the data the caller's
    // variable must keep it, so callers can pass their current position and still have it after
    // S_FALSE.
    int64_t untouched = -7;
    EXPECT_EQ(parsed.Parser.FindNextTag(file.audio1.nextPosition, 0, 13 + 11, FLVTagAudio, header, untouched), S_FALSE)
        << "no audio after the last one: end of data";
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(parsed.Parser.FindNextTag(file.video2.nextPosition, 0, 0, FLVTagVideo, header, untouched), S_FALSE);
    EXPECT_EQ(parsed.Parser.FindNextTag(file.video2.nextPosition + 1000, 0, 0, FLVTagVideo, header, untouched),
              S_FALSE);
}

TEST(FLVParserTest, FindNextTagReadsNoPayloadOfSkippedTags)
{
    MixedFile file;
    Parsed parsed(file.writer.Image());
    FLVTagHeader header;
    int64_t found = 0;
    ASSERT_EQ(parsed.Parser.FindNextTag(file.video0.position, 0, 0, FLVTagAudio, header, found), S_OK);
    ASSERT_EQ(parsed.Parser.FindNextTag(file.audio0.nextPosition, 0, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(found, file.video1.position);
    EXPECT_TRUE(parsed.Reader->BulkReads().empty());
    // The first search reads video0 and audio0, the second the 0x29 tag and video1. Payloads are
    // stepped over by arithmetic on DataSize, so a long file costs one small read per tag.
    EXPECT_EQ(parsed.Reader->Reads(), 4u) << "four headers, one read each";
}

TEST(FLVParserTest, FindNextTagPassesOnAReadFailureInsideTheData)
{
    MixedFile file;
    Parsed parsed(file.writer.Image());
    // Position + 6 is in the middle of the DataSize field, so the header read of audio0 fails. The
    // reader's own code must come back, since S_FALSE would make an I/O error look like the normal
    // end of the file.
    parsed.Reader->FailReadsCovering(file.audio0.position + 6, E_ACCESSDENIED);
    FLVTagHeader header;
    int64_t found = 0;
    EXPECT_EQ(parsed.Parser.FindNextTag(file.video0.position, 0, 0, FLVTagAudio, header, found), E_ACCESSDENIED);
}

TEST(FLVParserTest, FindPreviousTagWalksBackwardOverMixedTypes)
{
    MixedFile file;
    Parsed parsed(file.writer.Image());
    FLVTagHeader header;
    int64_t position = 0;
    // Fills in the back-pointer from which the first step back is worked out. After that, each
    // successful walk leaves the header of the found tag in place, ready for the next call.
    ASSERT_EQ(parsed.Parser.ReadTagHeader(file.video2.position, header), S_OK);
    position = file.video2.position;

    // The same variables serve as input and output. This works only if the parser writes them once
    // it has found a tag, which the failing walk further down checks.
    ASSERT_EQ(parsed.Parser.FindPreviousTag(position, FLVTagVideo, header, position, 80), S_OK);
    EXPECT_EQ(position, file.video1.position) << "audio and the 0x29 tag are passed over";
    EXPECT_EQ(header.TimeStamp, 40u);
    ASSERT_EQ(parsed.Parser.FindPreviousTag(position, FLVTagVideo, header, position, 40), S_OK);
    EXPECT_EQ(position, file.video0.position);

    // Back through the script tag, whose own back-pointer is 0.
    const FLVTagHeader before = header;
    EXPECT_EQ(parsed.Parser.FindPreviousTag(position, FLVTagVideo, header, position, 0), S_FALSE);
    EXPECT_EQ(position, file.video0.position);
    EXPECT_EQ(header.DataSize, before.DataSize) << "the header still describes the tag at the position";
    EXPECT_EQ(header.TagType, before.TagType);

    ASSERT_EQ(parsed.Parser.ReadTagHeader(file.video2.position, header), S_OK);
    ASSERT_EQ(parsed.Parser.FindPreviousTag(file.video2.position, FLVTagAudio, header, position, 80), S_OK);
    EXPECT_EQ(position, file.audio1.position);
    ASSERT_EQ(parsed.Parser.FindPreviousTag(position, FLVTagScript, header, position, 80), S_OK);
    EXPECT_EQ(position, file.script.position);
}

TEST(FLVParserTest, FindPreviousTagStopsWhereTheBackPointerLeadsToOrBeforeTheStart)
{
    // A tag's previousTagSize is the back-pointer written after it, in front of the next tag.
    FlvWriter writer;
    Tag tag;
    tag.type = FLVTagVideo;
    tag.payload = Payload(0x17, 10);
    // The first tag is at 9 and takes 15 + 10 bytes, so the second is at 34. A step back goes to
    // position - back-pointer - 4, here 34 - 30 - 4 = 0. That is inside the file header, where no
    // tag can be.
    tag.previousTagSize = 9 + 15 + 10 - 4; // the second tag's back-pointer leads to position 0
    writer.AddTag(tag);
    // The third tag is at 59, and 59 - 100000 - 4 is negative. The walk has to end with S_FALSE
    // there and not hand that position to the reader.
    tag.previousTagSize = 100000; // the third tag's leads before the start of the file
    writer.AddTag(tag);
    // Without a value of its own the writer puts the true size in, so the step from the fourth tag
    // to the third works.
    tag.previousTagSize.reset();
    writer.AddTag(tag);
    writer.AddTag(tag);
    const std::vector<WrittenTag>& tags = writer.Tags();
    Parsed parsed(writer.Image());

    FLVTagHeader header;
    int64_t found = -1;
    ASSERT_EQ(parsed.Parser.ReadTagHeader(tags[1].position, header), S_OK);
    EXPECT_EQ(parsed.Parser.FindPreviousTag(tags[1].position, FLVTagVideo, header, found, 0), S_FALSE);
    ASSERT_EQ(parsed.Parser.ReadTagHeader(tags[3].position, header), S_OK);
    ASSERT_EQ(parsed.Parser.FindPreviousTag(tags[3].position, FLVTagVideo, header, found, 0), S_OK);
    EXPECT_EQ(found, tags[2].position);
    EXPECT_EQ(parsed.Parser.FindPreviousTag(found, FLVTagVideo, header, found, 0), S_FALSE);
    EXPECT_EQ(found, tags[2].position);
    EXPECT_EQ(parsed.Reader->UnsoundReads(), 0u);
}

TEST(FLVParserTest, FindPreviousTagExtendsTheTimeBelowTheReference)
{
    struct Case {
        const char* label;
        uint32_t previousTime; // the previous tag's true time; the file holds its low 24 bits
        uint32_t reference;    // the extended time of the tag the walk starts from
    };
    // Going backward, times are extended against the reference less 1,000 ms, but not less than 0.
    // For 67,000 that is 66,000, and a time of 0 lies more than 65,536 ms below it, which the wrap
    // rule takes for a new lap and turns into 16,777,216. An earlier tag can't be a lap later than
    // the one the walk left, so 0 must come out.
    const Case cases[] = {
        {"reference 800 corrects against 0, not against a wrapped difference", 0, 800},
        {"reference 1500 corrects against 500", 0, 1500},
        {"500 ms before, in the second lap", 0x1000000 + 99500, 0x1000000 + 100000},
        {"500 ms after the reference, within the second allowed", 0x1000000 + 100500, 0x1000000 + 100000},
        {"across the wrap, 10 s before", 0x1000000 - 5000, 0x1000000 + 5000},
        // The wrap rule alone would put these a lap after the tag the walk came from.
        {"67 s before, in the first lap", 0, 67000},
        {"10 s before, in the second lap", 0x1000000 + 20000, 0x1000000 + 30000},
        {"an hour before, in the third lap", 0x2000000 + 1000, 0x2000000 + 3601000},
    };
    for (const Case& c : cases) {
        FlvWriter writer;
        // The second tag carries the reference as its own time, as in real use, where the walk
        // starts from a tag whose time is already extended.
        writer.AddVideoTag(c.previousTime, Payload(0x17, 10));
        WrittenTag second = writer.AddVideoTag(c.reference, Payload(0x27, 10));
        Parsed parsed(writer.Image());
        FLVTagHeader header;
        ASSERT_EQ(parsed.Parser.ReadTagHeader(second.position, header), S_OK);
        int64_t found = 0;
        ASSERT_EQ(parsed.Parser.FindPreviousTag(second.position, FLVTagVideo, header, found, c.reference), S_OK)
            << c.label;
        EXPECT_EQ(header.TimeStamp, c.previousTime) << c.label;
    }
}

// ---- Back-pointers and fix-ups

// Script data, then a video tag whose back-pointer is wrong, then another video tag.
struct WrongBackPointerFile {
    WrongBackPointerFile()
    {
        script = writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(2.0)}}));
        // The back-pointer written after the script tag, in front of the video tag, is wrong.
        writer.Truncate(writer.Size() - 4);
        // Four bytes replace four, so the positions recorded for the script tag stay true. The
        // writer starts the next tag at the last four bytes of the image, which makes this 5 the
        // video tag's back-pointer.
        writer.AppendRaw(U32(5));
        video = writer.AddVideoTag(0, Payload(0x17, 20));
        next = writer.AddVideoTag(40, Payload(0x27, 20));
    }
    FlvWriter writer;
    WrittenTag script, video, next;
};

TEST(FLVParserTest, FindNextTagTakesAContradictingBackPointerAsAHintOnly)
{
    WrongBackPointerFile file;
    Parsed parsed(file.writer.Image());
    FLVTagHeader header;
    int64_t found = -1;
    // The caller passes the script tag's true size while the file says 5. A mismatch alone is no
    // reason to refuse the tag: its DataSize leads to the next tag, and that settles it.
    ASSERT_EQ(parsed.Parser.FindNextTag(file.video.position, 0, file.script.dataSize + 11, FLVTagVideo, header, found),
              S_OK)
        << "the chain holds: the tag is a tag";
    EXPECT_EQ(found, file.video.position);

    // The same back-pointer in front of bytes whose DataSize runs past the data: no tag.
    FlvWriter broken;
    WrittenTag script = broken.AddScriptTag(OnMetaData({{"duration", amf0::Number(2.0)}}));
    broken.Truncate(broken.Size() - 4);
    // DataSize is 0x004000, or 16,384, with only 40 bytes behind it. The contradicting
    // back-pointer now has no chain to outweigh it, so the search fails with a format error and
    // leaves the position unset.
    broken.AppendRaw(Join({U32(5), U8(0x09), U8(0x00), U8(0x40), U8(0x00), Bytes(40, 0x00)}));
    Parsed damaged(broken.Image());
    found = -1;
    EXPECT_EQ(damaged.Parser.FindNextTag(script.nextPosition, 0, script.dataSize + 11, FLVTagVideo, header, found),
              VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(found, -1);
}

TEST(FLVParserTest, ARecordedFixupIsAcceptedForwardAndFollowedBackward)
{
    WrongBackPointerFile file;
    PreviousTagFixups fixups;
    // The key is the position of the tag with the wrong back-pointer, and the value is the
    // position of the tag before it. The table is declared ahead of the parser that receives its
    // address, so it outlives the parser.
    ASSERT_EQ(fixups.Insert(file.video.position, file.script.position), S_OK);
    Parsed parsed(file.writer.Image(), &fixups);
    FLVTagHeader header;
    int64_t found = -1;
    ASSERT_EQ(parsed.Parser.FindNextTag(file.script.position, 0, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(found, file.video.position);

    // The header still holds the back-pointer 5, which would lead to the video position - 9,
    // inside the script tag's payload. The entry for this position has to be looked up before the
    // back-pointer is used.
    ASSERT_EQ(parsed.Parser.FindPreviousTag(file.video.position, FLVTagScript, header, found, 0), S_OK);
    EXPECT_EQ(found, file.script.position) << "the recorded position, not the back-pointer's";
    EXPECT_EQ(header.DataSize, file.script.dataSize);
}

TEST(FLVParserTest, ZeroBackPointersAreAcceptedForwardAndEndTheWalkBackward)
{
    FlvWriter writer;
    Tag tag;
    tag.previousTagSize = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        tag.type = i % 2 ? FLVTagAudio : FLVTagVideo;
        tag.timeMs = i * 20;
        tag.payload = Payload(i % 2 ? 0xAF : 0x17, 10 + i);
        writer.AddTag(tag);
    }
    Parsed parsed(writer.Image());
    FLVTagHeader header;
    int64_t found = 0;
    // 9999 matches no tag here. A back-pointer of 0 is accepted whatever size the caller expects,
    // so files that leave these fields at 0 can still be played forward.
    ASSERT_EQ(parsed.Parser.FindNextTag(writer.Tags()[0].nextPosition, 0, 9999, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(found, writer.Tags()[2].position);
    EXPECT_EQ(header.PreviousTagSize, 0u);

    const int64_t at = found;
    // Backward there is nothing to follow, so the same zero ends the walk at once. Position and
    // header must go on describing the tag at the start, here the one at 40 ms.
    EXPECT_EQ(parsed.Parser.FindPreviousTag(at, FLVTagVideo, header, found, 40), S_FALSE);
    EXPECT_EQ(found, at);
    EXPECT_EQ(header.TimeStamp, 40u);
}

// ---- WraparoundDetected

TEST(FLVParserTest, WraparoundDetectedExtendsTimesPastTheir24Bits)
{
    struct Case {
        const char* label;
        uint32_t reference;
        uint32_t time;
        uint32_t expected;
    };
    // The time first takes the reference's lap, and moves to the next lap only if it would then
    // lie more than 65,536 ms behind. For 80,000 and 5,000 the step is 75,000, so 5,000 becomes
    // 16,782,216. For 70,536 and 5,000 it is exactly 65,536 and nothing changes. The last case is
    // the opposite edge: 16,777,200 is 26 ms before the reference, and adding the reference's lap
    // would put it far ahead.
    const Case cases[] = {
        {"just past the wrap", 16777000, 100, 16777316},
        {"in the second lap", 20000000, 3222824, 20000040},
        {"65,536 ms back is no wrap", 70536, 5000, 5000},
        {"70,000 against 5,000 is within 65,536", 70000, 5000, 5000},
        {"a step back of more than 65,536 ms is a wrap", 80000, 5000, 16782216},
        {"a later time is kept", 1000, 5000, 5000},
        {"zero reference", 0, 0, 0},
        {"high byte from the reference", 0x05000000u + 100000, 10, 0x06000000u + 10},
        // An end-of-sequence tag 172 ms before the last audio, past the first wrap: no second lap.
        {"a small step back past the wrap stays in its lap", 16777972, 584, 16777800},
        {"a small step back in the third lap", 0x02000000u + 5000, 1000, 0x02000000u + 1000},
        {"before the wrap against a reference just past it", 16777226, 16777200, 16777200},
    };
    for (const Case& c : cases) {
        FLVTagHeader header;
        header.TimeStamp = c.time;
        WraparoundDetected(c.reference, header);
        EXPECT_EQ(header.TimeStamp, c.expected) << c.label;
    }
}

TEST(FLVParserTest, FindNextTagExtendsTheFoundTimeAgainstTheReference)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddVideoTag(16777216 + 40, Payload(0x17, 10)); // 24-bit field: 40
    Parsed parsed(writer.Image());
    FLVTagHeader header;
    int64_t found = 0;
    ASSERT_EQ(parsed.Parser.FindNextTag(tag.position, 16777200, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(header.TimeStamp, 16777216u + 40);
    ASSERT_EQ(parsed.Parser.FindNextTag(tag.position, 0, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(header.TimeStamp, 16777216u + 40) << "TimestampExtended is the time's top byte";

    // Left 0 by the writer: the lap comes from the reference.
    FlvWriter unset;
    WrittenTag low = unset.AddTag(Tag{FLVTagVideo, 40, (uint8_t)0, 0, Payload(0x17, 10), {}, {}});
    Parsed parsedLow(unset.Image());
    // The field holds 40 and the extension byte 0. Against 16,777,200 that is a step back of
    // 16,777,160 ms, so one lap of 16,777,216 is added. Against 0 there is no step back, and 40
    // stays.
    ASSERT_EQ(parsedLow.Parser.FindNextTag(low.position, 16777200, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(header.TimeStamp, 16777216u + 40);
    ASSERT_EQ(parsedLow.Parser.FindNextTag(low.position, 0, 0, FLVTagVideo, header, found), S_OK);
    EXPECT_EQ(header.TimeStamp, 40u);
}

// ---- FindNextTagHeaderSlow

// A tag whose payload is full of tag-type bytes: 8, 9 and 18 with sizes that lead nowhere,
// and a false chain of two consistent elements that the third one gives away.
struct DecoyFile {
    DecoyFile()
    {
        Bytes payload = {
            0x00, 0x00, 0x00, 0x00, // decoy back-pointer
            0x09,                   // decoy TagType: video
            0x00, 0x00, 0x01,       // decoy DataSize: 1
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // decoy time, extension, stream
            0x00,                   // decoy payload
            0x00, 0x00, 0x00, 0x0C, // second decoy back-pointer: 1 + 11, consistent
            0x08,                   // second decoy TagType: audio
            0x00, 0x00, 0x00,       // its DataSize: 0
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x0B, // third back-pointer: consistent
            0x55,                   // third TagType: unknown, which gives the chain away
            0x12, 0x00, 0x00, 0x02, // 18 with a size whose next type byte is no type
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x08, 0xFF, 0xFF, 0xFF, // 8 with a size that leads beyond the chunk
            0x09, 0x00, 0x00, 0x00, // 9 whose size leads to no type byte
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        };
        first = writer.AddVideoTag(1000, Payload(0x17, 40));
        // The 0x27 in front shifts everything by one, so the first decoy's type byte is at payload
        // offset + 5. Its DataSize of 1 leads 16 bytes on to the second decoy, and the second's 0
        // leads 15 bytes on to type 0x55. A scan that trusted fewer following elements would stop
        // here.
        decoys = writer.AddVideoTag(1040, Join({U8(0x27), payload}));
        // The first of these has three more tags behind it, enough to confirm its chain. The later
        // ones have fewer, which the test of a chain ending with the data relies on.
        for (uint32_t i = 0; i < 4; ++i)
            after.push_back(writer.AddTag(i % 2 ? FLVTagAudio : FLVTagVideo, 1080 + 40 * i, Payload(0x27, 30 + i)));
    }
    FlvWriter writer;
    WrittenTag first, decoys;
    std::vector<WrittenTag> after;
};

TEST(FLVParserTest, FindNextTagHeaderSlowResynchronisesFromInsideAPayload)
{
    DecoyFile file;
    struct Case {
        const char* label;
        int64_t start;
        int64_t expected;
    };
    // The scan looks for type bytes from the start on and returns the position four bytes before
    // the one it accepts. A start right on a type byte therefore finds that tag, at a position
    // before the start, and one byte further the tag is missed and the next one found.
    const Case cases[] = {
        {"at the payload's start", file.decoys.payloadOffset, file.after[0].position},
        {"on the decoy type byte", file.decoys.payloadOffset + 5, file.after[0].position},
        {"just before the next tag's type byte", file.after[0].position + 4, file.after[0].position},
        {"on a tag's position", file.decoys.position, file.decoys.position},
        {"one byte past a tag's type byte", file.after[0].position + 5, file.after[1].position},
        {"at the start of the file", 0, file.first.position},
    };
    for (const Case& c : cases) {
        Parsed parsed(file.writer.Image());
        FLVTagHeader header;
        int64_t found = -1;
        ASSERT_EQ(parsed.Parser.FindNextTagHeaderSlow(c.start, 0, header, found), S_OK) << c.label;
        EXPECT_EQ(found, c.expected) << c.label;
        // A plain read at the expected position gives the reference values, so the scan must
        // return the header of the tag it accepted and not that of a rejected candidate or of a
        // later tag in the chain.
        FLVTagHeader direct;
        ASSERT_EQ(parsed.Parser.ReadTagHeader(c.expected, direct), S_OK);
        EXPECT_EQ(header.DataSize, direct.DataSize) << c.label;
        EXPECT_EQ(header.TimeStamp, direct.TimeStamp) << c.label;
        EXPECT_EQ(parsed.Reader->UnsoundReads(), 0u) << c.label;
    }
}

TEST(FLVParserTest, FindNextTagHeaderSlowTakesACandidateWhoseChainEndsTheData)
{
    DecoyFile file;
    Parsed parsed(file.writer.Image());
    FLVTagHeader header;
    int64_t found = -1;
    // From inside the second-to-last tag only the last one follows, and the data ends after it.
    ASSERT_EQ(parsed.Parser.FindNextTagHeaderSlow(file.after[2].position + 6, 0, header, found), S_OK);
    EXPECT_EQ(found, file.after[3].position);
    header.TimeStamp = 12345;
    found = -1;
    // No tag follows the last one, so the scan reaches the end of the data without a candidate
    // that holds. That is E_FAIL here, unlike the S_FALSE of a walk that runs out of tags.
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(file.after[3].position + 6, 0, header, found), E_FAIL);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(header.TimeStamp, 12345u) << "a failed scan leaves the caller's header alone";
}

TEST(FLVParserTest, FindNextTagHeaderSlowRefusesStartsOutsideTheData)
{
    DecoyFile file;
    Parsed parsed(file.writer.Image());
    const int64_t end = (int64_t)file.writer.Size();
    FLVTagHeader header;
    int64_t found = -1;
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(end, 0, header, found), E_FAIL);
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(end + 100000, 0, header, found), E_FAIL);
    // Adding a chunk length to this start would overflow, so the start has to be compared with the
    // data's length first.
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(INT64_MAX, 0, header, found), E_FAIL);
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(-1, 0, header, found), E_INVALIDARG);
    EXPECT_EQ(parsed.Reader->Reads(), 0u) << "no read with a length of 0 or less, none at a negative position";
    EXPECT_EQ(found, -1);
}

TEST(FLVParserTest, FindNextTagHeaderSlowReadsInChunksAndPassesReadFailuresOn)
{
    FlvWriter writer;
    // The target is at 9 + 15 + 20,000 = 20,024. Chunks start at 100, 8,288 and 16,476, so its
    // type byte at 20,028 is in the third.
    writer.AddVideoTag(0, Payload(0x17, 20000)); // zeros: no candidates for two and a half chunks
    WrittenTag target = writer.AddVideoTag(40, Payload(0x27, 10));
    writer.AddVideoTag(80, Payload(0x27, 10));
    writer.AddVideoTag(120, Payload(0x27, 10));
    {
        Parsed parsed(writer.Image());
        FLVTagHeader header;
        int64_t found = 0;
        ASSERT_EQ(parsed.Parser.FindNextTagHeaderSlow(100, 0, header, found), S_OK);
        EXPECT_EQ(found, target.position);
        ASSERT_EQ(parsed.Reader->BulkReads().size(), 3u);
        EXPECT_EQ(parsed.Reader->BulkReads()[0].Position, 100);
        EXPECT_EQ(parsed.Reader->BulkReads()[0].Length, 8192);
        // Each chunk overlaps the four bytes before it, which the chunk before could not judge.
        EXPECT_EQ(parsed.Reader->BulkReads()[1].Position, 100 + 8188);
        EXPECT_EQ(parsed.Reader->BulkReads()[2].Position, 100 + 2 * 8188);
    }
    {
        Parsed parsed(writer.Image());
        // The first chunk covers 100 to 8,291 and the second begins at 8,288. Byte 8,302 is only
        // in the second, so the scan gets through one chunk before the error reaches it.
        parsed.Reader->FailReadsCovering(100 + 8192 + 10, E_ACCESSDENIED);
        FLVTagHeader header;
        int64_t found = 0;
        EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(100, 0, header, found), E_ACCESSDENIED);
    }
    {
        // A reader reporting more data than it holds: the last chunk comes short.
        CountingReaderPtr reader = MakeCountingReader(writer.Image());
        reader->ReportLength((int64_t)writer.Size() + 50);
        FLVParser parser(reader.get(), 0, nullptr);
        FLVTagHeader header;
        int64_t found = 0;
        // Two good tags are still ahead of this start, but the short read makes the result
        // S_FALSE, so a caller can tell missing data from a scan that found nothing.
        EXPECT_EQ(parser.FindNextTagHeaderSlow(target.payloadOffset + 1, 0, header, found), S_FALSE);
    }
}

TEST(FLVParserTest, FindNextTagHeaderSlowFindsATagWhoseTypeByteEndsAChunk)
{
    // The scan starts at 100; the good tag's type byte lies k bytes after it, about the end of
    // the first 8 KiB chunk, behind a tag of zeros.
    for (int64_t k = 8184; k <= 8196; ++k) {
        FlvWriter writer;
        // A new writer already ends in the first back-pointer, so this is where the first tag will
        // begin.
        const int64_t first = (int64_t)writer.Size() - 4; // the first tag's back-pointer
        // The payload is sized so that the target's back-pointer starts at 100 + k - 4. With the
        // first tag at 9 and k = 8184 it has 8,256 bytes, and 9 + 15 + 8,256 = 8,280. The range of
        // k runs from before the four overlapping bytes (8188 to 8191) to past the chunk's end, so
        // a tag lost at the seam would show.
        writer.AddVideoTag(0, Payload(0x17, (size_t)(100 + k - 4 - first - 15)));
        WrittenTag target = writer.AddVideoTag(40, Payload(0x27, 10));
        ASSERT_EQ(target.position + 4, 100 + k);
        writer.AddVideoTag(80, Payload(0x27, 10));
        writer.AddVideoTag(120, Payload(0x27, 10));
        Parsed parsed(writer.Image());
        FLVTagHeader header;
        int64_t found = 0;
        ASSERT_EQ(parsed.Parser.FindNextTagHeaderSlow(100, 0, header, found), S_OK) << k;
        EXPECT_EQ(found, target.position) << "type byte " << k << " bytes into the scan";
    }
}

// A region where every byte is a type byte, then good tags: the worst a scan meets.
Bytes CraftedRegion(size_t crafted, WrittenTag& good)
{
    FlvWriter writer;
    writer.AddVideoTag(0, Payload(0x17, 10));
    // Within the region every candidate reads a DataSize of 0x090909, or 592,137, which leads past
    // the end of the image. The last four of these bytes also serve as the good tag's
    // back-pointer, so that tag can be recognised only by the chain after it.
    writer.AppendRaw(Bytes(crafted, 0x09));
    good = writer.AddVideoTag(40, Payload(0x27, 10));
    writer.AddVideoTag(80, Payload(0x27, 10));
    writer.AddVideoTag(120, Payload(0x27, 10));
    return writer.Image();
}

TEST(FLVParserTest, FindNextTagHeaderSlowStopsAtItsBudgetAndGoesOnFromThere)
{
    WrittenTag good;
    const Bytes image = CraftedRegion(100000, good);
    Parsed parsed(image);
    // The scan uses this member up as it reads, so it is set again before each further slice.
    parsed.Parser.ScanBudget = 16 * 1024;
    FLVTagHeader header;
    int64_t from = 30;
    HRESULT hr = E_PENDING;
    int slices = 0;
    // The limit of 100 keeps a scan that makes no progress from looping forever. Counts are reset
    // on each pass, so the bound on chunks applies to one slice and not to the sum.
    for (; hr == E_PENDING && slices < 100; ++slices) {
        parsed.Reader->ResetCounts();
        int64_t found = -1;
        hr = parsed.Parser.FindNextTagHeaderSlow(from, 0, header, found);
        // Each slice reads about its budget in chunks, and no more.
        EXPECT_LE(parsed.Reader->BulkReads().size(), 3u) << "slice " << slices;
        if (hr == E_PENDING) {
            EXPECT_GT(found, from) << "slice " << slices << " made no progress";
            // With E_PENDING the output is not a tag but the place to go on from. It must lie
            // beyond the last start, or the next slice would repeat the same bytes.
            from = found;
            parsed.Parser.ScanBudget = 16 * 1024;
        } else if (hr == S_OK) {
            EXPECT_EQ(found, good.position);
        }
    }
    EXPECT_EQ(hr, S_OK);
    // The budget is counted by the chunk, so a slice may end up to a chunk past it.
    EXPECT_GE(slices, 4) << "100,000 crafted bytes in slices of 16 to 24 KiB";
}

TEST(FLVParserTest, FindNextTagHeaderSlowAndTheWalksStopOnceCancelled)
{
    WrittenTag good;
    Parsed parsed(CraftedRegion(100000, good));
    std::atomic<bool> cancelled{true};
    // The parser holds only a pointer to the flag, so another thread could set it during a scan.
    // Here it is set beforehand, and the scan has to notice it within its first chunk.
    parsed.Parser.Cancelled = &cancelled;
    FLVTagHeader header;
    int64_t found = 0;
    EXPECT_EQ(parsed.Parser.FindNextTagHeaderSlow(30, 0, header, found), MF_E_SHUTDOWN);
    EXPECT_LE(parsed.Reader->BulkReads().size(), 1u) << "at most the chunk it had read";
    // A walk over tags of another type stops too.
    FlvWriter writer;
    // No audio tag exists, so without the check the walk would read all 100 headers before
    // reporting the end of the data.
    for (uint32_t i = 0; i < 100; ++i)
        writer.AddVideoTag(i * 40, Payload(0x27, 10));
    Parsed walked(writer.Image());
    walked.Parser.Cancelled = &cancelled;
    EXPECT_EQ(walked.Parser.FindNextTag(writer.Tags()[0].position, 0, 0, FLVTagAudio, header, found), MF_E_SHUTDOWN);
    EXPECT_LE(walked.Reader->Reads(), 2u);
}

TEST(FLVParserTest, FindNextTagHeaderSlowExtendsTheFoundTime)
{
    FlvWriter writer;
    for (uint32_t i = 0; i < 4; ++i)
        writer.AddVideoTag(16777216 + 1000 * i, Payload(0x17, 10)); // 24-bit fields: 0, 1000, ...
    Parsed parsed(writer.Image());
    FLVTagHeader header;
    int64_t found = 0;
    // The reference is 7,216 ms before the first tag's time, just short of the wrap. The scan
    // extends the time it finds as the walks do, so the result must be in the second lap.
    ASSERT_EQ(parsed.Parser.FindNextTagHeaderSlow(0, 16770000, header, found), S_OK);
    EXPECT_EQ(found, writer.Tags()[0].position);
    EXPECT_EQ(header.TimeStamp, 16777216u);
}

// ---- IsCleanPoint

TEST(FLVParserTest, IsCleanPointReadsTheFrameTypeOfVideoOnly)
{
    struct Case {
        const char* label;
        uint8_t type;
        uint8_t first;
        bool expected;
        uint32_t reads;
    };
    // The frame type is the upper half of the first payload byte, and only the value 1 counts as a
    // key frame. Generated key frames (4) are refused. The audio case has 2 in that place and
    // still passes, because the tag type is checked before anything is read.
    const Case cases[] = {
        {"audio, without a read", FLVTagAudio, 0x2F, true, 0},
        {"script data, without a read", FLVTagScript, 0x02, true, 0},
        {"AVC key frame 0x17", FLVTagVideo, 0x17, true, 1},
        {"AVC inter frame 0x27", FLVTagVideo, 0x27, false, 1},
        {"Sorenson key frame 0x12", FLVTagVideo, 0x12, true, 1},
        {"disposable inter frame 0x32", FLVTagVideo, 0x32, false, 1},
        {"generated key frame 0x42", FLVTagVideo, 0x42, false, 1},
        {"command frame 0x57", FLVTagVideo, 0x57, false, 1},
    };
    for (const Case& c : cases) {
        FlvWriter writer;
        WrittenTag tag = writer.AddTag(c.type, 0, Payload(c.first, 8));
        Parsed parsed(writer.Image());
        FLVTagHeader header;
        ASSERT_EQ(parsed.Parser.ReadTagHeader(tag.position, header), S_OK);
        // Drops the header read above from the count, so what remains is the reading done by
        // IsCleanPoint.
        parsed.Reader->ResetCounts();
        EXPECT_EQ(parsed.Parser.IsCleanPoint(header, tag.position), c.expected) << c.label;
        EXPECT_EQ(parsed.Reader->Reads(), c.reads) << c.label;
    }
}

TEST(FLVParserTest, IsCleanPointCountsAnUnreadableVideoTagAsClean)
{
    FlvWriter writer;
    WrittenTag tag = writer.AddVideoTag(0, Payload(0x27, 8));
    Parsed parsed(writer.Image());
    // The byte that can't be read is 0x27, an inter frame that would give false. The expected true
    // can therefore come only from the path taken when the read fails.
    parsed.Reader->FailReadsCovering(tag.payloadOffset, E_FAIL);
    FLVTagHeader header;
    // The type is all that is filled in by hand. It makes the parser treat the tag as video and
    // attempt the read that is set to fail.
    header.TagType = FLVTagVideo;
    EXPECT_TRUE(parsed.Parser.IsCleanPoint(header, tag.position));
}

} // namespace
