// Small FLV files for the source and stream tests, and a source opened over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MediaTypeChoice.h"
#include "platform.h"
#include "source/FLVSource.h"
#include "support/FlvWriter.h"
#include "support/TestByteStream.h"

namespace flvtest {

// A Screen Video frame: frame byte, then 4-bit block width, 12-bit width, 4-bit block height, 12-bit
// height, then `tail` bytes of image data.
inline Bytes ScreenVideoFrame(bool key, uint16_t width = 64, uint16_t height = 48, Bytes tail = {0xAA, 0xBB})
{
    Bytes payload = {(uint8_t)((key ? 0x10 : 0x20) | 3), // frame type, codec 3
                     (uint8_t)(0x10 | (width >> 8)), (uint8_t)(width & 0xFF),
                     (uint8_t)(0x10 | (height >> 8)), (uint8_t)(height & 0xFF)};
    payload.insert(payload.end(), tail.begin(), tail.end());
    return payload;
}

// Little-endian PCM, 44.1 kHz, 16 bits, stereo.
inline Bytes PcmFrame(Bytes data = {1, 2, 3, 4})
{
    Bytes payload = {0x3F};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

struct ClipPlan {
    std::vector<uint32_t> VideoTimes;     // a key frame every KeyInterval tags, starting with the first
    std::vector<uint32_t> AudioTimes;
    uint32_t KeyInterval = 1;
    double MetadataDuration = -1;         // seconds; negative: no script tag
    uint8_t TypeFlags = 0x05;
    uint32_t AudioPadding = 0;            // bytes added to every audio payload, for files larger than the read-ahead
};

struct Clip {
    FlvWriter Writer;
    std::vector<WrittenTag> Video, Audio;
    const Bytes& Image() const { return Writer.Image(); }
};

inline Bytes AudioData(size_t index, uint32_t padding)
{
    Bytes data = {(uint8_t)index, (uint8_t)(index >> 8), 0x55};
    data.insert(data.end(), padding, 0x55);
    return data;
}

// Tags in time order, video before audio at equal times; each payload ends with its own index so
// that samples can be matched to tags.
inline Clip MakeClip(const ClipPlan& plan)
{
    FileHeader header;
    header.typeFlags = plan.TypeFlags;
    Clip clip{FlvWriter(header), {}, {}};
    if (plan.MetadataDuration >= 0)
        clip.Writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(plan.MetadataDuration)}}));
    size_t v = 0, a = 0;
    while (v < plan.VideoTimes.size() || a < plan.AudioTimes.size()) {
        bool video = a >= plan.AudioTimes.size() ||
                     (v < plan.VideoTimes.size() && plan.VideoTimes[v] <= plan.AudioTimes[a]);
        if (video) {
            clip.Video.push_back(clip.Writer.AddVideoTag(
                plan.VideoTimes[v], ScreenVideoFrame(v % plan.KeyInterval == 0, 64, 48, {(uint8_t)v, (uint8_t)(v >> 8)})));
            ++v;
        } else {
            clip.Audio.push_back(
                clip.Writer.AddAudioTag(plan.AudioTimes[a], PcmFrame(AudioData(a, plan.AudioPadding))));
            ++a;
        }
    }
    return clip;
}

inline std::vector<uint32_t> EveryMs(uint32_t first, uint32_t step, uint32_t count)
{
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i < count; ++i)
        times.push_back(first + i * step);
    return times;
}

// A source opened over an in-memory byte stream; shut down and released at the end.
// Opened with the type of index typeIndex current where a stream offers it: by default the FLV
// framing, whose samples are the tags' payloads as they are.
struct OpenedSource {
    explicit OpenedSource(const Bytes& image, const wchar_t* url = nullptr, bool fullScan = false,
                          DWORD typeIndex = flvsource::FlvFramingTypeIndex)
    {
        Stream = new TestByteStream(image);
        HRESULT constructed = E_FAIL;
        Source = new FLVSource(constructed);
        Source->FullScan = fullScan;
        OpenResult = FAILED(constructed) ? constructed : Source->Open(Stream, url);
        if (OpenResult == S_OK)
            OpenResult = flvsource::ChooseMediaType(Source, typeIndex);
    }
    ~OpenedSource()
    {
        Source->Shutdown();
        Source->Release();
        Stream->Release();
    }
    OpenedSource(const OpenedSource&) = delete;
    OpenedSource& operator=(const OpenedSource&) = delete;

    IMFPresentationDescriptor* Descriptor()
    {
        IMFPresentationDescriptor* descriptor = nullptr;
        Source->CreatePresentationDescriptor(&descriptor);
        return descriptor;
    }

    TestByteStream* Stream = nullptr;
    FLVSource* Source = nullptr;
    HRESULT OpenResult = E_FAIL;
};

} // namespace flvtest
