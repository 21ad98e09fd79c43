#include "source/OpeningScan.h"

#include <algorithm>

#include "flv/ScriptData.h"
#include "flv/TagPayload.h"
#include "flv/TagTrust.h"
#include "flv/Wraparound.h"
#include "readers/ReadAheadWindows.h"
#include "source/FLVSource.h"
#include "source/FrameDuration.h"
#include "support/Result.h"

namespace {

// The work that keeps the walk going.
enum ScanTask : uint32_t {
    NeedAudioDescription = 0x01,
    NeedVideoDescription = 0x04,
    SkipFirstVideoTag = 0x08,
    MeasureFrameDuration = 0x10,
    NeedFirstAudioTag = 0x20,
    NeedVideoBase = 0x40,
    NeedAudioBase = 0x80,
    // The first second of media is walked whatever the flags announce, so that a stream they
    // leave out is met and described.
    LookForUnannounced = 0x100,
};
constexpr uint32_t VideoTasks = NeedVideoDescription | SkipFirstVideoTag | MeasureFrameDuration | NeedVideoBase;
constexpr uint32_t AudioTasks = NeedAudioDescription | NeedFirstAudioTag | NeedAudioBase;
constexpr uint32_t LookAroundMs = 1000;
// The most tags of one stream that may come before its first media tag (configuration tags,
// repeated or not) for the base to wait for it.
constexpr int32_t MaxTagsBeforeMedia = 64;
// The head walk steps over damage by scanning at most this far; the tail and, failing that,
// the whole-file walk see the rest.
constexpr int64_t HeadResyncBytes = 256 * 1024;
constexpr int64_t DefaultFrameDuration = 333333; // one frame at 30 frames per second
// The frame duration is measured over 10 s, or over 50 frames that span a second at least:
// the first seconds' reads are all the open makes at the file's start.
constexpr uint64_t FrameMeasureSpanMs = 10000;
constexpr uint32_t FrameMeasureSteps = 50;
// Past this much of the file the head walk measures and looks around no more, so that a high
// bitrate leaves the open's byte budget room for the tail and the probes.
constexpr int64_t HeadMeasureBytes = 256 * 1024;
// The stretch between the walked head and the tail is probed at the starts of at most this many
// equal parts: a lap between two probes goes unseen only when one part holds more than a lap
// (4 h 39 min) and its times end higher than they began.
constexpr int LapProbeSpans = 4;
// A lap probe's first read: the byte scan's first chunks and, with tags of a few KB, the
// chain after the tag it finds.
constexpr LONG LapProbeBytes = 16 * 1024;
// Enhanced video may be described only by a later tag (a VP9 key frame, an AV1 configuration
// after an empty one); past this many tags the stream keeps what it has.
constexpr int32_t MaxVideoDescriptionTags = 64;
constexpr int32_t MaxAudioDescriptionTags = 64;

} // namespace

OpeningScan::OpeningScan(FLVSource& source, FLVParser& parser, IStreamReader* reader)
    : Source(source), Parser(parser), Reader(reader), Position(source.FileHeader.DataOffset)
{
    if (Source.FileHeader.TypeFlags & FLVTypeFlags::Video)
        Tasks |= VideoTasks;
    if (Source.FileHeader.TypeFlags & FLVTypeFlags::Audio)
        Tasks |= AudioTasks;
    Tasks |= LookForUnannounced;
}

uint32_t OpeningScan::BaseTime() const
{
    if (HaveVideoBase && HaveAudioBase)
        return VideoBase < AudioBase ? VideoBase : AudioBase;
    return HaveVideoBase ? VideoBase : HaveAudioBase ? AudioBase : 0;
}

HRESULT OpeningScan::Walk(bool toTheEnd)
{
    // The whole-file walk steps over any damage; the head walk only over a little of it.
    Parser.ScanBudget = toTheEnd ? -1 : HeadResyncBytes;
    while (Position < Parser.AvailableLength && (Tasks || toTheEnd)) {
        if (!toTheEnd && Position - Source.FileHeader.DataOffset > HeadMeasureBytes)
            Tasks &= ~(MeasureFrameDuration | LookForUnannounced);
        if (!Tasks && !toTheEnd)
            break;
        FLVTagHeader tag;
        if (Parser.ReadTagHeader(Position, tag) != S_OK)
            break; // a cut end of file just ends the walk
        if (!InChain(tag)) {
            if (!StepOverDamage())
                break; // no tag after it: the content ends here
            continue;
        }
        // A back-pointer that does not lead to the tag before: a fix-up entry, for tags only.
        if (PreviousPosition && Position - (int64_t)tag.PreviousTagSize - 4 != PreviousPosition)
            (void)Source.Fixups.Insert(Position, PreviousPosition);
        WraparoundDetected(PreviousTime, tag);
        if (tag.DataSize != 0 && (tag.TagType == FLVTagAudio || tag.TagType == FLVTagVideo))
            NotePart(Position, tag);
        if (tag.DataSize != 0) {
            PreviousTime = tag.TimeStamp; // an empty tag counts for nothing, its time included
            RETURN_IF_FAILED(OnTag(Position, tag));
        }
        PreviousPosition = Position;
        Position += (int64_t)tag.DataSize + FLVPayloadOffset;
        // The back-pointer after a script-data tag is never checked.
        ExpectedPreviousSize = tag.TagType == FLVTagScript ? 0 : tag.DataSize + FLVTagHeaderSize;
    }
    return S_OK;
}

bool OpeningScan::InChain(const FLVTagHeader& tag)
{
    // The chain decides (flv/TagTrust.h): a back-pointer that agrees with the tag before lets
    // one more header do, one that does not asks for the longer chain.
    const bool agrees = !ExpectedPreviousSize || !tag.PreviousTagSize || tag.PreviousTagSize == ExpectedPreviousSize;
    if (TagTrust::IsTagType(tag.TagType))
        return agrees ? Parser.ContinuesChain(Position, tag) : Parser.IsValidTagAt(Position, tag);
    // An element of a type we do not read is stepped over when a tag follows it.
    const int64_t next = TagTrust::NextElement(Position, tag);
    FLVTagHeader after;
    return agrees && next + FLVPayloadOffset <= Parser.AvailableLength && Parser.ReadTagHeader(next, after) == S_OK &&
           TagTrust::IsTagType(after.TagType) && Parser.IsValidTagAt(next, after);
}

bool OpeningScan::StepOverDamage()
{
    // What is not a tag (zeros, garbage) is stepped over and never recorded: the walk goes on
    // at the next tag the chain holds, which gets the fix-up to the last tag before the damage.
    FLVTagHeader found;
    int64_t at = 0;
    if (Parser.FindNextTagHeaderSlow(Position + 1, PreviousTime, found, at) != S_OK)
        return false;
    Position = at;
    ExpectedPreviousSize = 0;
    return true;
}

HRESULT OpeningScan::OnTag(int64_t position, const FLVTagHeader& tag)
{
    switch (tag.TagType) {
    case FLVTagVideo:
        return OnVideoTag(position, tag);
    case FLVTagAudio:
        return OnAudioTag(position, tag);
    case FLVTagScript:
        OnScriptTag(position, tag);
        return S_OK;
    default:
        return S_OK;
    }
}

void OpeningScan::MeetStream(const FLVTagHeader& tag)
{
    const bool video = tag.TagType == FLVTagVideo;
    const uint8_t flag = video ? FLVTypeFlags::Video : FLVTypeFlags::Audio;
    if (Source.FoundTypes & flag)
        return;
    // The tags are the truth: a stream the header's flags leave out is described all the same.
    if (!(Source.FileHeader.TypeFlags & flag)) {
        Source.FileHeader.TypeFlags |= flag;
        Tasks |= video ? VideoTasks : AudioTasks;
    }
    Source.FoundTypes |= flag;
    if ((Source.FoundTypes & FLVTypeFlags::Media) == FLVTypeFlags::Media)
        Tasks &= ~LookForUnannounced;
}

void OpeningScan::NoteMedia(int64_t position, const FLVTagHeader& tag)
{
    bool video = tag.TagType == FLVTagVideo;
    bool& haveBase = video ? HaveVideoBase : HaveAudioBase;
    if (!haveBase) {
        TagPayloadKind kind;
        int32_t& before = video ? VideoTagsBeforeMedia : AudioTagsBeforeMedia;
        if (ReadPayloadKind(Reader, position, tag, kind) && kind.Media) {
            haveBase = true;
            (video ? VideoBase : AudioBase) = tag.TimeStamp;
            Tasks &= ~(video ? NeedVideoBase : NeedAudioBase);
        } else if (++before >= MaxTagsBeforeMedia) {
            Tasks &= ~(video ? NeedVideoBase : NeedAudioBase);
        }
    }
    if ((Tasks & LookForUnannounced) && HasMedia && tag.TimeStamp >= FirstMediaTime &&
        tag.TimeStamp - FirstMediaTime >= LookAroundMs)
        Tasks &= ~LookForUnannounced;
    if (!HasMedia) {
        FirstMediaTime = tag.TimeStamp;
    }
    if (!HasMedia || tag.TimeStamp >= LastMediaTime) {
        LastMediaTime = tag.TimeStamp;
        LastMediaPosition = position;
    }
    HasMedia = true;
}

void OpeningScan::NotePart(int64_t position, FLVTagHeader& tag)
{
    TimelineParts& parts = Source.Parts;
    if (parts.Count() == 0) {
        parts.Reset(position, tag.TimeStamp);
        PartLast = tag.TimeStamp;
        (void)parts.NextJoins(Steps, tag);
    } else if (parts.NextJoins(Steps, tag) && parts.Count() < TimelineParts::MaxParts) {
        tag.TimeStamp = TimelineParts::AsWritten(tag);
        parts.Join(position, tag.TimeStamp, PartLast);
        PartLast = tag.TimeStamp;
    } else {
        parts.NoteTime(tag.TimeStamp);
        if (tag.TimeStamp > PartLast)
            PartLast = tag.TimeStamp;
    }
    LastWalked.Position = position;
    LastWalked.Header = tag;
    LastWalked.Header.TimeStamp = TimelineParts::AsWritten(tag);
    LastWalkedClock = tag.TimeStamp;
}

void OpeningScan::MeasureFrame(uint32_t time)
{
    // Only increasing times count: a reset or a repeated time says nothing about the frame rate,
    // nor does a step longer than the whole measurement (a gap, or a reset read as a wrap).
    if (HaveVideoTime && time > LastVideoTime && time - LastVideoTime <= FrameMeasureSpanMs) {
        MeasuredMs += time - LastVideoTime;
        ++MeasuredSteps;
        if (MeasuredMs > FrameMeasureSpanMs || (MeasuredSteps >= FrameMeasureSteps && MeasuredMs >= 1000))
            Tasks &= ~MeasureFrameDuration;
    }
    HaveVideoTime = true;
    LastVideoTime = time;
}

HRESULT OpeningScan::OnVideoTag(int64_t position, const FLVTagHeader& tag)
{
    MeetStream(tag);
    NoteMedia(position, tag);
    if (Tasks & SkipFirstVideoTag)
        Tasks &= ~SkipFirstVideoTag;
    else if (Tasks & MeasureFrameDuration)
        MeasureFrame(tag.TimeStamp);
    if (Tasks & NeedVideoDescription) {
        int32_t described = Source.Video.ReadFromTag(Reader, position + FLVPayloadOffset, tag, 0);
        if (described == VideoSampleEntry::DescribedByLaterTag && ++VideoDescriptionTags < MaxVideoDescriptionTags)
            return S_OK;
        Tasks &= ~NeedVideoDescription;
        // An enhanced FourCC not known leaves the video stream out, not the file.
        const bool leftOut = Source.Video.Enhanced && described == VFW_E_UNSUPPORTED_VIDEO;
        if (described != 0 && described != VideoSampleEntry::DescribedByLaterTag && !leftOut)
            return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

HRESULT OpeningScan::OnAudioTag(int64_t position, const FLVTagHeader& tag)
{
    MeetStream(tag);
    NoteMedia(position, tag);
    if (!(Tasks & NeedAudioDescription))
        return S_OK;
    if (Tasks & NeedFirstAudioTag) {
        FirstAudioTag = tag;
        FirstAudioPosition = position;
        Tasks &= ~NeedFirstAudioTag;
        return S_OK;
    }
    HRESULT hr = Source.Audio.ReadFromTag(Reader, FirstAudioPosition + FLVPayloadOffset, FirstAudioTag,
                                          tag.TimeStamp - FirstAudioTag.TimeStamp);
    const bool later = hr == AudioSampleEntry::DescribedByLaterTag;
    if (later && ++AudioDescriptionTags >= MaxAudioDescriptionTags) {
        Tasks &= ~NeedAudioDescription; // what could be described, is
    } else if (hr == S_OK || hr == VFW_E_UNSUPPORTED_AUDIO || hr == 1) {
        // 1: this audio cannot be described; the rest of the file still can.
        Tasks &= ~NeedAudioDescription;
    } else if (hr == 3 || later) {
        // The next audio tag is tried: it becomes the one to describe.
        FirstAudioTag = tag;
        FirstAudioPosition = position;
    } else {
        return hr;
    }
    return S_OK;
}

void OpeningScan::OnScriptTag(int64_t position, const FLVTagHeader& tag)
{
    uint32_t duration = 0;
    int32_t audioCodecId = -1, videoCodecId = -1;
    int64_t fileSize = 0;
    (void)ReadScriptMetadata(Parser, position, tag, duration, audioCodecId, videoCodecId, &Source.Metadata,
                             &fileSize, &Source.KeyFrames);
    // The first values only: a later metadata tag (a recorder's after a reconnect) speaks of its part.
    if (duration && !MetadataDurationMs)
        MetadataDurationMs = duration;
    if (fileSize && !MetadataFileSize)
        MetadataFileSize = fileSize;
    FLVFileHeader& header = Source.FileHeader;
    if (!(header.TypeFlags & FLVTypeFlags::Video) && videoCodecId >= 0) {
        header.TypeFlags |= FLVTypeFlags::Video;
        Tasks |= VideoTasks;
    }
    if (!(header.TypeFlags & FLVTypeFlags::Audio) && audioCodecId >= 0) {
        header.TypeFlags |= FLVTypeFlags::Audio;
        Tasks |= AudioTasks;
    }
}

void OpeningScan::Finish()
{
    if ((Tasks & NeedAudioDescription) && !(Tasks & NeedFirstAudioTag))
        (void)Source.Audio.ReadFromTag(Reader, FirstAudioPosition + FLVPayloadOffset, FirstAudioTag, 0);
    Source.FrameDuration = MeasuredSteps ? FrameDurationOfSteps(MeasuredMs, MeasuredSteps) : DefaultFrameDuration;
    Source.Video.AvgTimePerFrame = Source.FrameDuration;
}

uint32_t OpeningScan::ExtendAcrossLaps(const FileEnd& end)
{
    const uint32_t span = end.LastTime - end.FirstTime;
    // The writer's own 32-bit times: nothing to find out.
    if (end.ExtendedTimes || !HasMedia)
        return end.LastTime;
    // The byte left 0: the time of a tag at each of a few positions between the two ends, in
    // file order, each extended against the one before by the wrap rule, so that every fall
    // between them is a lap. Times that only rise add none.
    uint32_t time = LastMediaTime;
    const int64_t from = LastMediaPosition;
    const int64_t gap = end.FirstPosition - from;
    // Probes closer than two read-ahead windows apart would read most of the stretch. Where the
    // metadata counts the file's bytes, no search for the joins of a recording probes there after
    // them, and past what the windows hold playback will not find a probe's window again: a
    // probe reads its first bytes in one read and past them only the bytes it looks at.
    const int64_t spans = std::min<int64_t>(LapProbeSpans, gap / (2 * ReadAheadWindows::WindowSize));
    const bool sized = MetadataDurationMs && MetadataFileSize == Source.TotalLength &&
                       gap > (int64_t)ReadAheadWindows::WindowCount * ReadAheadWindows::WindowSize;
    SizedReadsScope probeReads(Parser, sized);
    for (int64_t probe = 1; probe < spans; ++probe) {
        FLVTagHeader probed;
        int64_t found = 0;
        const int64_t at = from + gap * probe / spans;
        if (sized && Reader)
            Reader->ReadAhead(at, LapProbeBytes);
        if (Parser.FindNextTagHeaderSlow(at, time, probed, found) != S_OK ||
            found >= end.FirstPosition)
            break;
        if (TagTrust::IsMediaType(probed.TagType))
            time = probed.TimeStamp;
    }
    FLVTagHeader first;
    first.TimeStamp = end.FirstTime;
    WraparoundDetected(time, first);
    return first.TimeStamp + span;
}
