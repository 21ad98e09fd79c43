// The readers of enhanced FLV on arbitrary bytes: the enhanced tag header (ModEx, multitrack)
// over a reader, and the codec headers it leads to in memory (AV1, VP9, Opus, FLAC, AC-3).
// Input: one selector byte (EnhancedPath), then the bytes: a tag payload, or the codec data.
#include "FuzzSupport.h"
#include "bitstream/Ac3SyncFrame.h"
#include "bitstream/Av1SequenceHeader.h"
#include "bitstream/FlacStreamInfo.h"
#include "bitstream/OpusHeader.h"
#include "bitstream/Vp9FrameHeader.h"
#include "flv/EnhancedTagHeader.h"

namespace {

using namespace flvfuzz;

constexpr uint32_t LargestDataSize = 0xFFFFFF;

void ReadTagHeader(const uint8_t* payload, size_t size, bool video, int32_t wantedTrack)
{
    MemoryReader memory(Bytes(payload, payload + size));
    // The tag may claim more than the file holds: the header reads stop at the data's end.
    for (uint32_t dataSize : {(uint32_t)size, (uint32_t)size + 7}) {
        EnhancedTagHeader header;
        const HRESULT hr = ReadEnhancedTagHeader(memory.Reader, 0, dataSize, video, wantedTrack, header);
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE || hr == VFW_E_INVALID_FILE_FORMAT);
        if (hr != S_OK)
            continue;
        FUZZ_CHECK((uint64_t)header.DataOffset + header.DataSize <= dataSize);
        FUZZ_CHECK(header.PacketType <= 15 && header.PacketType != EnhancedModEx);
        FUZZ_CHECK(header.TimeOffsetNs < 1000000);
        FUZZ_CHECK(!header.TrackFound || !header.Multitrack || header.TrackId >= 0);
        FUZZ_CHECK(wantedTrack < 0 || !header.Multitrack || !header.TrackFound || header.TrackId == wantedTrack);
        FUZZ_CHECK(video || !header.Command);
        if (header.Command)
            FUZZ_CHECK(header.DataSize == 0 && header.FourCC == 0);
        if (!header.TrackFound)
            FUZZ_CHECK(header.DataSize == 0 && !header.CarriesFrames() && !header.IsKeyFrame());
    }
    if (video)
        (void)IsEnhancedKeyFrame(memory.Reader, 0, (uint32_t)size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > LargestDataSize)
        return 0;
    const uint8_t selector = data[0];
    const int32_t track = (selector >> 3) == 31 ? -1 : (int32_t)(selector >> 3);
    // A buffer of the bytes' own size, so that a read past them is caught.
    const Bytes bytes(data + 1, data + size);
    const uint32_t n = (uint32_t)bytes.size();
    switch (selector & 7) {
    case EnhancedPath::VideoTag:
        ReadTagHeader(bytes.data(), n, true, track);
        break;
    case EnhancedPath::AudioTag:
        ReadTagHeader(bytes.data(), n, false, track);
        break;
    case EnhancedPath::Av1Obus: {
        Av1SequenceHeader header;
        if (FindAv1SequenceHeader(bytes.data(), n, header))
            FUZZ_CHECK(header.MaxWidth >= 1 && header.MaxHeight >= 1 && header.Profile <= 7);
        break;
    }
    case EnhancedPath::Av1Record: {
        Av1SequenceHeader header;
        if (ReadAv1CodecConfiguration(bytes.data(), n, header))
            FUZZ_CHECK(n >= 4 && bytes[0] == 0x81 && header.MaxWidth >= 1 && header.MaxHeight >= 1);
        break;
    }
    case EnhancedPath::OpusHead: {
        OpusHeader header;
        if (ReadOpusHeader(bytes.data(), n, header))
            FUZZ_CHECK(header.Channels >= 1 && header.Size <= n && header.Size >= 19);
        break;
    }
    case EnhancedPath::FlacStreamInfo: {
        FlacStreamInfo info;
        if (ReadFlacStreamInfo(bytes.data(), n, info))
            FUZZ_CHECK(info.Offset + FlacStreamInfoSize <= n && info.SampleRate >= 1 && info.Channels >= 1 &&
                       info.Channels <= 8 && info.BitsPerSample >= 1 && info.BitsPerSample <= 32);
        break;
    }
    case EnhancedPath::Ac3Frame: {
        Ac3SyncFrame frame;
        if (ReadAc3SyncFrame(bytes.data(), n, frame))
            FUZZ_CHECK(frame.Channels >= 1 && frame.Channels <= 6 && frame.SampleRate >= 16000 &&
                       frame.SampleRate <= 48000 && frame.FrameSize >= 2);
        break;
    }
    default: {
        Vp9FrameHeader header;
        const bool read = ReadVp9FrameHeader(bytes.data(), n, header);
        FUZZ_CHECK(read || !header.KeyFrame);
        if (header.KeyFrame)
            FUZZ_CHECK(header.Width >= 1 && header.Width <= 65536 && header.Height >= 1 && header.Height <= 65536);
        break;
    }
    }
    return 0;
}
