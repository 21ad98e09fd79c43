#include "flv/EnhancedTagHeader.h"

#include <cstring>

#include "support/ByteOrder.h"
#include "support/Result.h"

namespace {

enum MultitrackType : uint8_t { OneTrack = 0, ManyTracks = 1, ManyTracksManyCodecs = 2 };
constexpr uint8_t TimestampOffsetNano = 0;
constexpr uint32_t NanosecondsPerMillisecond = 1000000;
// Every header byte of an ordinary tag lies in this first window; the rest is read on demand.
constexpr uint32_t WindowSize = 32;

// The payload of one tag as a cursor whose end is the tag's end.
class TagCursor {
public:
    TagCursor(IStreamReader* reader, int64_t payload, uint32_t dataSize)
        : Reader(reader), Payload(payload), Size(dataSize)
    {
    }

    HRESULT Fill()
    {
        WindowLength = Size < WindowSize ? Size : WindowSize;
        if (WindowLength == 0)
            return S_OK; // an empty tag: the first read meets its end
        HRESULT hr = Reader->SyncRead(Payload, (LONG)WindowLength, Window);
        if (hr == S_FALSE)
            WindowLength = 0; // a cut file: every read goes to the reader and meets the end itself
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    uint32_t Left() const { return Size - Offset; }
    // n bytes (at most 4) past the tag: VFW_E_INVALID_FILE_FORMAT.
    HRESULT Read(uint32_t n, uint8_t* out)
    {
        if (n > Left())
            return VFW_E_INVALID_FILE_FORMAT;
        if (Offset + n <= WindowLength) {
            std::memcpy(out, Window + Offset, n);
        } else {
            RETURN_IF_NOT_OK(Reader->SyncRead(Payload + Offset, (LONG)n, out));
        }
        Offset += n;
        return S_OK;
    }
    HRESULT ReadU8(uint32_t& value)
    {
        uint8_t byte = 0;
        RETURN_IF_NOT_OK(Read(1, &byte));
        value = byte;
        return S_OK;
    }
    HRESULT ReadBig(uint32_t n, uint32_t& value)
    {
        uint8_t bytes[4] = {};
        RETURN_IF_NOT_OK(Read(n, bytes));
        value = 0;
        for (uint32_t i = 0; i < n; ++i)
            value = (value << 8) | bytes[i];
        return S_OK;
    }
    HRESULT Skip(uint32_t n)
    {
        if (n > Left())
            return VFW_E_INVALID_FILE_FORMAT;
        Offset += n;
        return S_OK;
    }

    uint32_t Offset = 0;

private:
    IStreamReader* Reader;
    int64_t Payload;
    uint32_t Size;
    uint8_t Window[WindowSize] = {};
    uint32_t WindowLength = 0;
};

// A chain of ModEx modifiers, each its data and then the next packet type.
HRESULT ReadModifiers(TagCursor& cursor, EnhancedTagHeader& out)
{
    while (out.PacketType == EnhancedModEx) {
        uint32_t size = 0;
        RETURN_IF_NOT_OK(cursor.ReadU8(size));
        ++size;
        if (size == 256) {
            RETURN_IF_NOT_OK(cursor.ReadBig(2, size));
            ++size;
        }
        if (size > cursor.Left())
            return VFW_E_INVALID_FILE_FORMAT;
        const uint32_t dataStart = cursor.Offset;
        uint32_t value = 0;
        bool haveOffset = size >= 3 && cursor.ReadBig(3, value) == S_OK;
        cursor.Offset = dataStart;
        RETURN_IF_NOT_OK(cursor.Skip(size));
        uint32_t next = 0;
        RETURN_IF_NOT_OK(cursor.ReadU8(next));
        // An offset of a millisecond or more is no sub-millisecond refinement: ignored.
        if ((next >> 4) == TimestampOffsetNano && haveOffset && value < NanosecondsPerMillisecond)
            out.TimeOffsetNs = value;
        out.PacketType = (uint8_t)(next & 0x0F);
    }
    return S_OK;
}

bool HasCompositionTime(const EnhancedTagHeader& header)
{
    return header.PacketType == EnhancedCodedFrames &&
           (header.FourCC == BigEndianFourCC("avc1") || header.FourCC == BigEndianFourCC("hvc1"));
}

// The body of one track, from its first byte: the composition time where there is one.
HRESULT ReadTrackBody(TagCursor& cursor, uint32_t bodySize, bool video, EnhancedTagHeader& out)
{
    uint32_t size = bodySize;
    out.CompositionTime = 0;
    if (video && HasCompositionTime(out)) {
        uint32_t time = 0;
        if (size < 3)
            return VFW_E_INVALID_FILE_FORMAT;
        RETURN_IF_NOT_OK(cursor.ReadBig(3, time));
        out.CompositionTime = SignExtend24(time);
        size -= 3;
    }
    out.DataOffset = cursor.Offset;
    out.DataSize = size;
    return S_OK;
}

// The tracks of a multitrack tag, walked to the wanted one (or the lowest id); the cursor
// stands after the multitrack header.
HRESULT ReadTracks(TagCursor& cursor, uint8_t type, bool video, int32_t wantedTrack, EnhancedTagHeader& out)
{
    struct Track {
        uint32_t FourCC;
        uint32_t Start;
        uint32_t Size;
        int32_t Id;
    } best = {0, 0, 0, -1};
    const uint32_t sharedFourCC = out.FourCC;
    while (cursor.Left() > 0) {
        uint32_t fourcc = sharedFourCC, id = 0, size = 0;
        if (type == ManyTracksManyCodecs)
            RETURN_IF_NOT_OK(cursor.ReadBig(4, fourcc));
        RETURN_IF_NOT_OK(cursor.ReadU8(id));
        if (type == OneTrack) {
            size = cursor.Left();
        } else {
            RETURN_IF_NOT_OK(cursor.ReadBig(3, size));
            if (size > cursor.Left())
                return VFW_E_INVALID_FILE_FORMAT;
        }
        const bool take = wantedTrack < 0 ? (best.Id < 0 || (int32_t)id < best.Id)
                                          : (best.Id < 0 && (int32_t)id == wantedTrack);
        if (take)
            best = {fourcc, cursor.Offset, size, (int32_t)id};
        RETURN_IF_NOT_OK(cursor.Skip(size));
        if (type == OneTrack)
            break;
    }
    out.TrackId = best.Id >= 0 ? best.Id : wantedTrack;
    out.TrackFound = best.Id >= 0;
    if (!out.TrackFound) {
        out.DataOffset = cursor.Offset;
        out.DataSize = 0;
        return S_OK;
    }
    out.FourCC = best.FourCC;
    cursor.Offset = best.Start;
    return ReadTrackBody(cursor, best.Size, video, out);
}

} // namespace

HRESULT ReadEnhancedTagHeader(IStreamReader* reader, int64_t payload, uint32_t dataSize, bool video,
                              int32_t wantedTrack, EnhancedTagHeader& out)
{
    if (!reader)
        return E_POINTER;
    out = EnhancedTagHeader();
    TagCursor cursor(reader, payload, dataSize);
    RETURN_IF_FAILED(cursor.Fill());
    uint32_t first = 0;
    RETURN_IF_NOT_OK(cursor.ReadU8(first));
    if (video)
        out.FrameType = (uint8_t)((first >> 4) & 0x07);
    out.PacketType = (uint8_t)(first & 0x0F);
    RETURN_IF_NOT_OK(ReadModifiers(cursor, out));

    if (video && out.FrameType == EnhancedVideoCommandFrame && out.PacketType != EnhancedMetadata) {
        uint32_t command = 0;
        RETURN_IF_NOT_OK(cursor.ReadU8(command));
        out.Command = true;
        out.DataOffset = cursor.Offset;
        return S_OK;
    }
    const uint8_t multitrack = video ? (uint8_t)EnhancedVideoMultitrack : EnhancedAudioMultitrack;
    if (out.PacketType != multitrack) {
        RETURN_IF_NOT_OK(cursor.ReadBig(4, out.FourCC));
        return ReadTrackBody(cursor, cursor.Left(), video, out);
    }

    out.Multitrack = true;
    uint32_t second = 0;
    RETURN_IF_NOT_OK(cursor.ReadU8(second));
    const uint8_t type = (uint8_t)(second >> 4);
    out.PacketType = (uint8_t)(second & 0x0F);
    if (type > ManyTracksManyCodecs || out.PacketType == multitrack || out.PacketType == EnhancedModEx)
        return VFW_E_INVALID_FILE_FORMAT;
    if (type != ManyTracksManyCodecs)
        RETURN_IF_NOT_OK(cursor.ReadBig(4, out.FourCC));
    return ReadTracks(cursor, type, video, wantedTrack, out);
}

bool IsEnhancedKeyFrame(IStreamReader* reader, int64_t payload, uint32_t dataSize)
{
    // Frame and packet type are the whole message's: any track tells.
    EnhancedTagHeader header;
    return ReadEnhancedTagHeader(reader, payload, dataSize, true, -1, header) == S_OK && header.IsKeyFrame();
}
