#include "source/OpeningScan.h"

#include <cmath>

#include "flv/ScriptData.h"
#include "flv/TagPayload.h"
#include "flv/Wraparound.h"
#include "source/FLVSource.h"
#include "support/Result.h"

namespace {

// The work that keeps the walk going.
enum ScanTask : uint32_t {
    NeedAudioDescription = 0x01,
    NeedVideoDescription = 0x04,
    SkipFirstVideoTag = 0x08,
    MeasureFrameDuration = 0x10,
    NeedFirstAudioTag = 0x20,
};
constexpr uint32_t VideoTasks = NeedVideoDescription | SkipFirstVideoTag | MeasureFrameDuration;
constexpr uint32_t AudioTasks = NeedAudioDescription | NeedFirstAudioTag;
constexpr int64_t DefaultFrameDuration = 333333; // one frame at 30 frames per second
// The frame duration is measured over 10 s, or over 50 frames that span a second at least:
// the first seconds' reads are all the open makes at the file's start.
constexpr uint64_t FrameMeasureSpanMs = 10000;
constexpr uint32_t FrameMeasureSteps = 50;
constexpr uint32_t LapProbeStepMs = 30 * 60 * 1000;
constexpr int MaxLapProbes = 64;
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
}

uint32_t OpeningScan::BaseTime() const
{
    if (HaveVideoBase && HaveAudioBase)
        return VideoBase < AudioBase ? VideoBase : AudioBase;
    return HaveVideoBase ? VideoBase : HaveAudioBase ? AudioBase : 0;
}

HRESULT OpeningScan::Walk(bool toTheEnd)
{
    while (Position < Parser.AvailableLength && (Tasks || toTheEnd)) {
        FLVTagHeader tag;
        if (Parser.ReadTagHeader(Position, tag) != S_OK)
            break; // a damaged or cut end of file just ends the walk
        if (ExpectedPreviousSize && tag.PreviousTagSize && tag.PreviousTagSize != ExpectedPreviousSize &&
            !Parser.IsValidTagAt(Position, tag))
            return MF_E_INVALID_FILE_FORMAT;
        // A wrong back-pointer in front of a valid tag counts as a zero one: a fix-up entry.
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

void OpeningScan::NoteMedia(int64_t position, const FLVTagHeader& tag)
{
    bool video = tag.TagType == FLVTagVideo;
    bool& haveBase = video ? HaveVideoBase : HaveAudioBase;
    if (!haveBase) {
        TagPayloadKind kind;
        if (ReadPayloadKind(Reader, position, tag, kind) && kind.Media) {
            haveBase = true;
            (video ? VideoBase : AudioBase) = tag.TimeStamp;
        }
    }
    if (!HasMedia) {
        FirstMediaPosition = position;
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
    } else if (parts.NextJoins(Steps, tag)) {
        tag.TimeStamp &= 0xFFFFFF;
        parts.Join(position, tag.TimeStamp, PartLast);
        PartLast = tag.TimeStamp;
    } else if (tag.TimeStamp > PartLast) {
        PartLast = tag.TimeStamp;
    }
    LastWalked.Position = position;
    LastWalked.Header = tag;
    LastWalked.Header.TimeStamp &= 0xFFFFFF;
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
    Source.FoundTypes |= FLVTypeFlags::Video;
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
    Source.FoundTypes |= FLVTypeFlags::Audio;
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
    (void)ReadScriptMetadata(Parser, position, tag, duration, audioCodecId, videoCodecId, &fileSize);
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
    Source.FrameDuration = MeasuredSteps ? (int64_t)(MeasuredMs * 10000 / MeasuredSteps) : DefaultFrameDuration;
    Source.Video.AvgTimePerFrame = Source.FrameDuration;
}

bool OpeningScan::EstimateLap(const FileEnd& end, uint32_t& extended) const
{
    if (!HasMedia || LastMediaTime <= FirstMediaTime || LastMediaPosition <= FirstMediaPosition ||
        end.FirstPosition <= LastMediaPosition)
        return false;
    const double lap = 16777216.0;
    double msPerByte = (double)(LastMediaTime - FirstMediaTime) / (double)(LastMediaPosition - FirstMediaPosition);
    double estimate = LastMediaTime + (double)(end.FirstPosition - LastMediaPosition) * msPerByte;
    double laps = std::floor((estimate - end.FirstTime) / lap + 0.5);
    double candidate = end.FirstTime + (laps < 0 ? 0 : laps) * lap;
    // Decisive only when the estimate lies well inside one lap's candidate.
    if (std::fabs(candidate - estimate) >= lap / 4 || candidate + 65536.0 < LastMediaTime || candidate >= 4294967295.0)
        return false;
    extended = (uint32_t)candidate;
    return true;
}

uint32_t OpeningScan::ExtendAcrossLaps(const FileEnd& end)
{
    uint32_t estimated = 0;
    if (EstimateLap(end, estimated))
        return estimated + (end.LastTime - end.FirstTime);
    uint32_t time = HasMedia ? LastMediaTime : 0;
    int64_t position = HasMedia ? LastMediaPosition : Source.FileHeader.DataOffset;
    // The bytes of about half an hour, from the rate seen so far; refreshed at every probe.
    for (int probe = 0; probe < MaxLapProbes && HasMedia; ++probe) {
        if (time <= FirstMediaTime || position <= FirstMediaPosition)
            break;
        double bytesPerMs = (double)(position - FirstMediaPosition) / (double)(time - FirstMediaTime);
        int64_t step = (int64_t)(bytesPerMs * LapProbeStepMs);
        if (step <= 0 || position + step >= end.FirstPosition)
            break;
        FLVTagHeader probed;
        int64_t found = 0;
        if (Parser.FindNextTagHeaderSlow(position + step, time, probed, found) != S_OK || found >= end.FirstPosition)
            break;
        if (probed.TagType != FLVTagScript)
            time = probed.TimeStamp;
        position = found;
    }
    FLVTagHeader first;
    first.TimeStamp = end.FirstTime;
    WraparoundDetected(time, first);
    return first.TimeStamp + (end.LastTime - end.FirstTime);
}
