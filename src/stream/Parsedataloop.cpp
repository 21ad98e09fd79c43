// The per-stream parse loop: finds the start tag, then turns tags of the stream's own type into
// time-stamped samples, one pass per tag, until the run's fill of samples waits or the stream's
// data ends.
#include <cstring>

#include "flv/EnhancedTagHeader.h"
#include "flv/FLVParser.h"
#include "flv/KeyFrameSeek.h"
#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "support/ByteOrder.h"
#include "support/Result.h"
#include "support/Trace.h"

namespace {

constexpr uint8_t VideoCodecVp6 = 4;
constexpr uint8_t SoundFormatAac = 10;
constexpr uint32_t NearMs = 1000;
constexpr uint8_t PacketTypeConfiguration = 0;
constexpr uint8_t PacketTypeMedia = 1;
// The video tags looked at for the configuration in force at a start: writers put the record
// some tags before the key frame it configures, and a part of a recording begins with its own.
constexpr int MaxConfigurationSteps = 16;

struct PayloadPrefix {
    uint32_t Bytes;      // removed from the payload start
    bool HasPacketType;  // the second byte says whether the tag carries media data (1) or configuration
};

// Where a tag's sample lies in its payload, and whether it has one.
struct SampleRange {
    uint32_t Offset = 0; // from the payload's first byte
    uint32_t Length = 0;
    bool CarriesMedia = false;
    int64_t TimeOffset = 0;      // 100-ns units: a ModEx refinement of the tag's time
    int32_t CompositionTime = 0; // milliseconds, AVC and HEVC frames
    // A decoder configuration record of the stream's codec, at RecordOffset.
    bool Configuration = false;
    uint32_t RecordOffset = 0;
    uint32_t RecordLength = 0;
};

// AVC and HEVC tags carry a packet type and a composition time after the frame byte; AAC a packet type.
PayloadPrefix PrefixOf(const SampleEntry& description)
{
    if (description.TagType == FLVTagVideo) {
        const VideoSampleEntry& video = static_cast<const VideoSampleEntry&>(description);
        if (video.Kind() != VideoCodecKind::Other)
            return {5, true};
        if (video.CodecId == VideoCodecVp6)
            return {2, false};
        return {1, false};
    }
    if (description.TagType == FLVTagAudio) {
        int32_t format = static_cast<const AudioSampleEntry&>(description).SoundFormat;
        if (format == SoundFormatAac)
            return {2, true};
        return {1, false};
    }
    return {0, false};
}

// The first bytes of a tag's payload, read once for the frame byte, the packet type and the
// composition time. Whole: the read gave them all; otherwise each field is read on its own, so
// that a payload cut inside them is answered as before.
struct PayloadHead {
    uint8_t Bytes[5] = {};
    uint32_t Length = 0;
    bool Whole = false;
};

void ReadHead(IStreamReader* reader, int64_t position, const FLVTagHeader& tag, PayloadHead& head)
{
    head.Length = tag.DataSize < sizeof head.Bytes ? tag.DataSize : (uint32_t)sizeof head.Bytes;
    head.Whole =
        head.Length > 0 && reader->SyncReadHeld(position + FLVPayloadOffset, (LONG)head.Length, head.Bytes) == S_OK;
}

// Bytes at offset into the payload: from the head when it holds them, else from the file.
HRESULT ReadPayloadBytes(IStreamReader* reader, const PayloadHead& head, int64_t position, uint32_t offset,
                         uint32_t length, uint8_t* out)
{
    if (head.Whole && offset + length <= head.Length) {
        std::memcpy(out, head.Bytes + offset, length);
        return S_OK;
    }
    return reader->SyncRead(position + FLVPayloadOffset + offset, (LONG)length, out);
}

HRESULT LegacyRangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position,
                      const FLVTagHeader& tag, const PayloadHead& head, SampleRange& range)
{
    PayloadPrefix prefix = PrefixOf(description);
    HRESULT hr = S_OK;
    range.CarriesMedia = tag.DataSize >= prefix.Bytes && tag.DataSize > 0;
    if (range.CarriesMedia && prefix.HasPacketType) {
        // The packet type, then for AVC and HEVC the signed 24-bit composition time.
        uint8_t header[4] = {};
        const LONG length = prefix.Bytes >= 5 ? 4 : 1;
        hr = ReadPayloadBytes(reader, head, position, 1, (uint32_t)length, header);
        if (hr == S_FALSE) {
            // Cut inside its packet header, as a partial download is cut anywhere: the short
            // read of the payload drops it, as any cut tag.
            hr = S_OK;
        } else {
            range.CarriesMedia = header[0] == PacketTypeMedia;
            if (length == 4 && range.CarriesMedia)
                range.CompositionTime = SignExtend24(ReadBigEndian24(header + 1));
            range.Configuration = header[0] == PacketTypeConfiguration && tag.DataSize > prefix.Bytes;
            range.RecordOffset = prefix.Bytes;
            range.RecordLength = range.Configuration ? tag.DataSize - prefix.Bytes : 0;
        }
    }
    range.Offset = prefix.Bytes;
    range.Length = range.CarriesMedia ? tag.DataSize - prefix.Bytes : 0;
    return hr;
}

// An enhanced tag of an enhanced stream: the frames of the stream's track and codec, past
// the header; every other packet (configuration, metadata, end of sequence, a command, a tag
// without the track, a header that contradicts itself) is an empty sample. false: the tag is
// not enhanced, and the legacy prefix applies.
bool EnhancedRangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position,
                     const FLVTagHeader& tag, const PayloadHead& head, SampleRange& range, HRESULT& hr)
{
    const bool video = description.TagType == FLVTagVideo;
    uint8_t first = 0;
    if (!description.Enhanced || tag.DataSize == 0 || ReadPayloadBytes(reader, head, position, 0, 1, &first) != S_OK)
        return false;
    if (video ? !IsEnhancedVideoByte(first) : !IsEnhancedAudioByte(first))
        return false;
    EnhancedTagHeader header;
    hr = ReadEnhancedTagHeader(reader, position + FLVPayloadOffset, tag.DataSize, video, description.TrackId, header);
    if (hr == S_FALSE) {
        // Cut inside its header: the short read of the payload drops it, as a cut legacy tag.
        range.CarriesMedia = true;
        range.Offset = 1;
        range.Length = tag.DataSize - 1;
        hr = S_OK;
        return true;
    }
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        hr = S_OK;
    if (FAILED(hr))
        return true;
    range.CarriesMedia = header.CarriesFrames() && header.FourCC == description.EnhancedFourCC;
    range.Offset = header.DataOffset;
    range.Length = range.CarriesMedia ? header.DataSize : 0;
    range.TimeOffset = header.TimeOffsetNs / 100;
    range.CompositionTime = header.CompositionTime;
    range.Configuration = header.TrackFound && !header.Command && header.PacketType == EnhancedSequenceStart &&
                          header.FourCC == description.EnhancedFourCC && header.DataSize > 0;
    range.RecordOffset = header.DataOffset;
    range.RecordLength = range.Configuration ? header.DataSize : 0;
    return true;
}

HRESULT RangeOf(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                const PayloadHead& head, SampleRange& range)
{
    HRESULT hr = S_OK;
    if (EnhancedRangeOf(description, reader, position, tag, head, range, hr))
        return hr;
    return LegacyRangeOf(description, reader, position, tag, head, range);
}

// RangeOf with the head read for it.
HRESULT RangeAt(const SampleEntry& description, IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                SampleRange& range)
{
    PayloadHead head;
    ReadHead(reader, position, tag, head);
    return RangeOf(description, reader, position, tag, head, range);
}

// The parser's answer, from the head where a legacy frame byte decides it.
bool CleanPointOf(FLVParser& parser, const FLVTagHeader& tag, int64_t position, const PayloadHead& head)
{
    if (tag.TagType != FLVTagVideo || !head.Whole || IsEnhancedVideoByte(head.Bytes[0]))
        return parser.IsCleanPoint(tag, position);
    return IsLegacyKeyFrameByte(head.Bytes[0]);
}

const char* DeliveryFailureText(int32_t tagType)
{
    switch (tagType) {
    case FLVTagAudio:
        return "  Process: Audio Deliver failed: 0x%08X";
    case FLVTagVideo:
        return "  Process: Video Deliver failed: 0x%08X";
    default:
        return "  Process: Non Audio/Video Deliver failed: 0x%08X";
    }
}

} // namespace

int64_t FLVStream::PresentationTime(size_t part, uint32_t tagTime) const
{
    // A tag before the base (a decoder configuration written at 0 in a late-starting file) starts
    // the presentation.
    const uint32_t time = Source->Parts.Continuous(part, tagTime);
    return time > Source->BaseTimeMs ? (int64_t)(time - Source->BaseTimeMs) * 10000 : 0;
}

void FLVStream::BoundToPart(FLVParser& parser, uint32_t& target)
{
    const TimelineParts& parts = Source->Parts;
    Part = parts.Count() > 1 ? parts.IndexAtTime(target) : 0;
    NextPart = Part;
    if (parts.Count() <= 1)
        return;
    target = parts.OnClock(Part, target);
    parser.DurationMs = parts[Part].LastTime;
    parser.SearchStart = Part > 0 ? parts[Part].Position : 0;
    parser.SearchStartTime = Part > 0 ? parts[Part].FirstTime : 0;
    parser.SearchEnd = Part + 1 < parts.Count() ? parts[Part + 1].Position : -1;
}

HRESULT FLVStream::FindStartTag(FLVParser& parser, bool& ended)
{
    const uint8_t type = (uint8_t)Description->TagType;
    Discontinuity = true;
    StopTime = Source->StopPosition;
    // Presentation times count from the timeline's base; the search works on tag times. A start
    // at 0 is the file's beginning, with the configuration tags written before the first picture.
    int64_t startMs = StartAt > 0 ? StartAt / 10000 + Source->BaseTimeMs : 0;
    uint32_t target = startMs > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)startMs;
    BoundToPart(parser, target);
    const int64_t partStart = Part > 0 ? Source->Parts[Part].Position : (int64_t)Source->FileHeader.DataOffset;
    const int64_t held = Source->FirstHeldTag();
    const int64_t firstTag = held > partStart ? held : partStart;
    const uint32_t firstTime = Part > 0 ? Source->Parts[Part].FirstTime : Source->BaseTimeMs;
    ResyncFrom = -1;

    // The seek record is the source's, shared by its streams under the source's lock.
    uint32_t recorded = Source->LastSeekTimeMs;
    uint32_t hint;
    bool isNear;
    const bool fromRecord = Source->CanSeek && target >= (recorded >> 1) && Source->LastSeekPosition >= 0 &&
                            Source->LastSeekPosition >= firstTag &&
                            (Source->Parts.Count() <= 1 || Source->Parts.IndexOf(Source->LastSeekPosition) == Part);
    if (fromRecord) {
        // The other stream searched near here already: start from where it settled.
        Position = Source->LastSeekPosition;
        hint = recorded;
        int64_t difference = (int64_t)(int32_t)(recorded - target);
        isNear = difference > -(int64_t)NearMs && difference < (int64_t)NearMs;
    } else {
        Position = firstTag;
        hint = firstTime;
        isNear = target < firstTime + NearMs;
        // Read forward only, and the first tags let go: the search cannot jump, so it walks
        // from the first tag held as if that tag were at the target.
        if (firstTag != partStart) {
            hint = target;
            isNear = true;
        }
    }
    int64_t frameIndex = 0; // counted by the search, not needed here
    // From the other stream's tag the times found are real: each stream walks onto its own tag
    // at or before the start, however the file interleaves the two.
    HRESULT hr = parser.FindPreviousFrame(type, Position, hint, target, CurrentTag, frameIndex, !fromRecord);
    if (hr == S_FALSE && fromRecord) {
        // The other stream settled past this stream's last tag (a start past the end): search
        // from the first tag.
        Position = firstTag;
        hr = parser.FindPreviousFrame(type, Position, firstTime, target, CurrentTag, frameIndex);
    }
    // A far search leaves its landing for the other stream to begin from.
    if (!isNear && SUCCEEDED(hr)) {
        Source->LastSeekPosition = Position;
        Source->LastSeekTimeMs = target;
    }

    if (type == FLVTagVideo && hr == S_OK) {
        HRESULT step = SeekToKeyFrame(parser, Position, CurrentTag, frameIndex);
        if (step == S_OK && CurrentTag.TimeStamp != 0 &&
            static_cast<VideoSampleEntry*>(Description)->CodecId == VideoCodecVp6) {
            // VP6 starts one key frame earlier.
            int64_t previous = Position;
            step = parser.FindPreviousTag(Position, FLVTagVideo, CurrentTag, previous, CurrentTag.TimeStamp);
            if (step == S_OK) {
                Position = previous;
                step = SeekToKeyFrame(parser, Position, CurrentTag, frameIndex);
            }
        }
        if (FAILED(step))
            return step;
    }
    if (FAILED(hr))
        return hr;

    // Re-read the start tag: the search may leave the header of another tag in CurrentTag.
    int64_t found = Position;
    hr = parser.FindNextTag(Position, CurrentTag.TimeStamp, 0, type, CurrentTag, found);
    if (hr == 1) {
        ended = true; // nothing of this stream at or after the start: only this stream ends
        return EndOfStreamReached();
    }
    RETURN_IF_NOT_OK(hr);
    Position = found;
    return S_OK;
}

HRESULT FLVStream::LookAhead(FLVParser& parser, bool& resynchronised)
{
    const uint8_t type = (uint8_t)Description->TagType;
    ExpectedPreviousSize = CurrentTag.DataSize + 11;
    NextPosition = Position + CurrentTag.DataSize + 15;
    int64_t found = NextPosition;
    HRESULT look = S_OK;
    if (ResyncFrom < 0) {
        look = parser.FindNextTag(NextPosition, CurrentTag.TimeStamp, ExpectedPreviousSize, type, NextTag, found);
        if (look == MF_E_SHUTDOWN || look == ReadPending)
            return look;
        if (FAILED(look))
            ResyncFrom = NextPosition;
    }
    if (ResyncFrom >= 0) {
        // A damaged tag chain: find the next plausible tag by scanning, so that only the damaged
        // part is lost; the sample after the gap is marked as a discontinuity. A scan that
        // reaches the run's bound goes on from where it stopped in the next run.
        FLVTagHeader scanned;
        int64_t scannedPosition = ResyncFrom;
        look = parser.FindNextTagHeaderSlow(ResyncFrom, CurrentTag.TimeStamp, scanned, scannedPosition);
        if (look == E_PENDING)
            ResyncFrom = scannedPosition;
        if (look == E_PENDING || look == MF_E_SHUTDOWN || look == ReadPending)
            return look;
        ResyncFrom = -1;
        if (look == S_OK)
            look = parser.FindNextTag(scannedPosition, CurrentTag.TimeStamp, 0, type, NextTag, found);
        if (look == MF_E_SHUTDOWN)
            return look;
        if (look == ReadPending) {
            ResyncFrom = scannedPosition; // the tag found is read again when its bytes have come
            return look;
        }
        resynchronised = look == S_OK;
        if (look != S_OK)
            look = S_FALSE;
    }
    EndReached = look != S_OK;
    if (!EndReached)
        NextPosition = found;
    NextPart = Part;
    if (!EndReached && Source->Parts.Count() > 1) {
        // Past a join the times run on the next part's clock.
        NextPart = Source->Parts.IndexOf(NextPosition);
        if (NextPart != Part)
            NextTag.TimeStamp = Source->Parts.FirstOnClock(NextPart, NextTag);
    }
    return S_OK;
}

HRESULT FLVStream::BuildSample(FLVParser& parser, int64_t time, int64_t nextTime, IMFSample** built,
                               bool& delivered)
{
    // A payload that runs past the end of the data is dropped, whether the length says so or
    // the read comes back short, and no buffer is made for the bytes that the file only claims
    // to hold.
    const bool pastTheEnd =
        parser.TotalLength > 0 && !parser.Holds(Position + FLVPayloadOffset + (int64_t)CurrentTag.DataSize);
    PayloadHead head;
    ReadHead(Source->Reader, Position, CurrentTag, head);
    SampleRange range;
    HRESULT hr = RangeOf(*Description, Source->Reader, Position, CurrentTag, head, range);
    const bool carriesMedia = range.CarriesMedia;
    if (SUCCEEDED(hr) && range.Configuration && Framing && !pastTheEnd)
        hr = TakeConfiguration(Position, range.RecordOffset, range.RecordLength);
    if (SUCCEEDED(hr))
        CleanPoint = CleanPointOf(parser, CurrentTag, Position, head);
    const bool readPayload = SUCCEEDED(hr) && carriesMedia && !pastTheEnd;
    // With four-byte lengths the start codes are written where the payload is read, behind
    // room for a key frame's parameter sets: one buffer, each byte copied once.
    const bool inPlace = readPayload && Framing && Framing->ConvertsInPlace();
    const uint32_t room = inPlace && CleanPoint ? Framing->ParameterSets().Size : 0;
    IMFMediaBuffer* buffer = nullptr;
    HRESULT created = MFCreateMemoryBuffer(readPayload ? room + range.Length : 0, &buffer);
    if (FAILED(created) || !buffer)
        return E_OUTOFMEMORY;
    bool shortRead = SUCCEEDED(hr) && carriesMedia && pastTheEnd;
    if (readPayload) {
        BYTE* data = nullptr;
        hr = buffer->Lock(&data, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            uint32_t length = range.Length;
            hr = Source->Reader->SyncReadHeld(Position + FLVPayloadOffset + range.Offset, (LONG)range.Length,
                                              data + room);
            shortRead = hr == S_FALSE;
            if (shortRead)
                hr = S_OK;
            else if (SUCCEEDED(hr) && inPlace)
                hr = Framing->ConvertInPlace(data, room, range.Length, CleanPoint, length);
            buffer->Unlock();
            if (SUCCEEDED(hr))
                hr = buffer->SetCurrentLength(length);
        }
        if (SUCCEEDED(hr) && Framing && !inPlace && !shortRead)
            hr = ConvertToStartCodes(buffer, CleanPoint);
    }
    // The start-code framing has no place for a tag without media: configuration goes in front
    // of key frames instead.
    delivered = !shortRead && !(Framing && !carriesMedia);

    IMFSample* sample = nullptr;
    if (SUCCEEDED(hr)) {
        created = MFCreateSample(&sample);
        if (FAILED(created) || !sample) {
            buffer->Release();
            return E_OUTOFMEMORY;
        }
        hr = sample->AddBuffer(buffer);
    }
    buffer->Release();
    if (SUCCEEDED(hr)) {
        // AVC and HEVC samples carry their presentation time, and their decoding time besides;
        // durations stay on the tags' times. Times that go back (a reset, a damaged tag) give no
        // negative duration: 0, as the file tells nothing sensible about the sample's length.
        const int64_t decodeTime = time + range.TimeOffset;
        sample->SetSampleTime(decodeTime + (int64_t)range.CompositionTime * 10000);
        sample->SetSampleDuration(nextTime > decodeTime ? nextTime - decodeTime : 0);
        if (PrefixOf(*Description).Bytes == 5)
            sample->SetUINT64(MFSampleExtension_DecodeTimestamp, (UINT64)decodeTime);
        sample->SetUINT32(MFSampleExtension_CleanPoint, CleanPoint ? 1 : 0);
        sample->SetUINT32(MFSampleExtension_Discontinuity, Discontinuity ? 1 : 0);
        *built = sample;
        return S_OK;
    }
    if (sample)
        sample->Release();
    return hr;
}

HRESULT FLVStream::RunPass(FLVParser& parser, bool& ended, bool& sourceEnded, bool& yielded)
{
    const uint8_t type = (uint8_t)Description->TagType;
    TraceMessage("\nParsedataloop : %d", (int)type);
    bool resynchronised = false;
    HRESULT hr = LookAhead(parser, resynchronised);
    if (hr == E_PENDING) {
        yielded = true;
        return S_OK;
    }
    RETURN_IF_FAILED(hr);

    const int64_t time = PresentationTime(Part, CurrentTag.TimeStamp);
    const int64_t nextTime = EndReached ? time + LastSampleDuration : PresentationTime(NextPart, NextTag.TimeStamp);
    IMFSample* sample = nullptr;
    bool delivered = false;
    hr = BuildSample(parser, time, nextTime, &sample, delivered);
    if (hr == ReadPending)
        return hr; // nothing is changed: the pass is made again when the bytes have come
    if (hr == E_OUTOFMEMORY) {
        sourceEnded = true;
        return Source->EndAllStreams();
    }
    if (SUCCEEDED(hr)) {
        // A tag that is not delivered leaves its discontinuity to the next sample.
        if (delivered || resynchronised)
            Discontinuity = resynchronised;
        // The first sample after a join: a pipeline's decoders and renderers start afresh.
        if (NextPart != Part)
            Discontinuity = true;
        if (delivered) {
            hr = Samples.InsertBack(sample);
            if (SUCCEEDED(hr))
                DispatchSamples();
        }
        sample->Release();
    }
    if (FAILED(hr)) {
        TraceMessage(DeliveryFailureText(type), (unsigned)hr);
        return hr;
    }

    CurrentTag = NextTag;
    Position = NextPosition;
    Part = NextPart;
    ended = nextTime > StopTime || EndReached;
    return S_OK;
}

HRESULT FLVStream::TakeConfiguration(int64_t position, uint32_t offset, uint32_t size)
{
    if (size == 0)
        return S_OK;
    CBuffer record;
    uint8_t* data = nullptr;
    RETURN_IF_FAILED(record.Extend((int32_t)size, &data));
    HRESULT hr = Source->Reader->SyncRead(position + FLVPayloadOffset + offset, (LONG)size, data);
    if (hr != S_OK)
        return SUCCEEDED(hr) ? S_OK : hr; // a record cut short configures nothing
    // A record that cannot configure the framing leaves the one before in place.
    hr = Framing->Configure(data, size);
    return hr == E_OUTOFMEMORY ? hr : S_OK;
}

HRESULT FLVStream::TakeConfigurationBefore(FLVParser& parser)
{
    FLVTagHeader tag = CurrentTag;
    int64_t at = Position;
    SampleRange range;
    for (int step = 0; step < MaxConfigurationSteps; ++step) {
        int64_t previous = at;
        HRESULT hr = parser.FindPreviousTag(at, FLVTagVideo, tag, previous, tag.TimeStamp);
        if (hr == E_OUTOFMEMORY || hr == MF_E_SHUTDOWN)
            return hr;
        if (hr != S_OK)
            break; // nothing readable before: what the part's start holds, or the opening record
        at = previous;
        if (SUCCEEDED(RangeAt(*Description, Source->Reader, at, tag, range)) && range.Configuration)
            return TakeConfiguration(at, range.RecordOffset, range.RecordLength);
    }
    if (Part == 0)
        return S_OK;
    // The last record among the first video tags of the part, before the start tag.
    int64_t position = Source->Parts[Part].Position;
    int64_t record = -1;
    SampleRange recordRange;
    for (int step = 0; step < MaxConfigurationSteps && position < Position; ++step) {
        int64_t found = position;
        HRESULT hr = parser.FindNextTag(position, Source->Parts[Part].FirstTime, 0, FLVTagVideo, tag, found);
        if (FAILED(hr))
            return hr == E_OUTOFMEMORY || hr == MF_E_SHUTDOWN ? hr : S_OK;
        if (hr != S_OK || found >= Position)
            break;
        if (SUCCEEDED(RangeAt(*Description, Source->Reader, found, tag, range)) && range.Configuration) {
            record = found;
            recordRange = range;
        }
        position = found + FLVPayloadOffset + tag.DataSize;
    }
    return record < 0 ? S_OK : TakeConfiguration(record, recordRange.RecordOffset, recordRange.RecordLength);
}

HRESULT FLVStream::ConvertToStartCodes(IMFMediaBuffer*& buffer, bool keyFrame)
{
    BYTE* data = nullptr;
    DWORD length = 0;
    RETURN_IF_FAILED(buffer->Lock(&data, nullptr, &length));
    CBuffer stream;
    HRESULT hr = Framing->Convert(data, length, keyFrame, stream);
    buffer->Unlock();
    RETURN_IF_FAILED(hr);
    IMFMediaBuffer* converted = nullptr;
    RETURN_IF_FAILED(MFCreateMemoryBuffer(stream.Size, &converted));
    BYTE* target = nullptr;
    hr = converted->Lock(&target, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        if (stream.Size)
            std::memcpy(target, stream.Data, stream.Size);
        converted->Unlock();
        hr = converted->SetCurrentLength(stream.Size);
    }
    if (FAILED(hr)) {
        converted->Release();
        return hr;
    }
    buffer->Release();
    buffer = converted;
    return S_OK;
}

HRESULT FLVStream::Parsedataloop()
{
    if (!Description)
        return E_UNEXPECTED;
    if (!Source->Reader)
        return E_POINTER;
    const TrickMode mode = Source->CurrentTrickMode();
    const bool video = Description->TagType == FLVTagVideo;
    if (!video) {
        bool silent = false;
        HRESULT hr = RunSilent(mode, silent);
        if (silent)
            return hr;
    }
    // One lock of the reader's own for the run's reads; the source's lock keeps the streams apart.
    ReadsHeld held(Source->Reader);
    FLVParser parser(Source->Reader, Source->LastTagTimeMs, &Source->Fixups,
                     {&Source->TotalLength, &Source->AvailableLength});
    parser.ReadsLocked = true;
    parser.FirstTagPosition = Source->FirstHeldTag();
    parser.Cancelled = &Source->ShuttingDown;

    if (Position == 0) {
        bool ended = false;
        HRESULT hr = FindStartTag(parser, ended);
        if (hr == ReadPending) {
            Position = 0;
            WaitingForData = true; // the search starts over when the bytes have come
            return S_OK;
        }
        // A search cut short leaves the position on whatever tag it had reached, which need
        // not even be of this stream's type: the next run searches again instead.
        if (FAILED(hr))
            Position = 0;
        if (hr != S_OK || ended)
            return hr;
        StartTagFound();
        // A start past a configuration change needs the record in effect there, which writers
        // put right before the key frame.
        if (Framing)
            RETURN_IF_FAILED(TakeConfigurationBefore(parser));
        // Playback crosses the joins on the continuous timeline, unbounded.
        parser.SearchStart = 0;
        parser.SearchStartTime = 0;
        parser.SearchEnd = -1;
        parser.DurationMs = Source->LastTagTimeMs;
    }
    bool ended = false;
    bool sourceEnded = false;
    // The run's resynchronising scans share one bound, so that the source's lock is given up
    // in time for a pause, a stop or a shutdown however much of the file is damaged.
    parser.ScanBudget = ResyncScanBytesPerRun;
    if (video && (mode != TrickMode::Normal || AwaitKeyFrame)) {
        bool finished = true;
        HRESULT hr = RunKeyFrameWalk(parser, mode, finished);
        if (FAILED(hr) || finished)
            return hr;
    }
    // A surplus request finds the stream full and builds nothing: the samples ahead of the
    // requests stay bounded.
    while (!ended && RunWantsMore()) {
        bool yielded = false;
        HRESULT hr = RunPass(parser, ended, sourceEnded, yielded);
        if (hr == ReadPending) {
            WaitingForData = true;
            return S_OK;
        }
        if (FAILED(hr) || sourceEnded)
            return hr;
        if (yielded)
            return QueueParse();
    }
    // This stream's data or the stop time is reached; the other streams go on with theirs.
    return ended ? EndOfStreamReached() : S_OK;
}
