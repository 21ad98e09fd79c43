#include "Dump.h"

#include <map>
#include <memory>
#include <vector>

#include "SourcePlayer.h"

namespace flvsource {

namespace {

// Long enough for any file the tool is given; a source that stops answering ends the dump.
constexpr uint32_t EventTimeoutMs = 600000;

struct Output {
    const char* Name = "";  // "video" or "audio"
    std::string Path;
    DWORD StreamId = 0;
    bool Found = false;
    std::unique_ptr<StreamDumper> Dumper;
};

// The player asks for one more sample after each one delivered, so every stream's end meets one
// request too many: the source drops it, and MF_E_END_OF_STREAM for it would be no failure either.
bool Failure(const EventRecord& e)
{
    return (e.Type == MEError && e.Status != MF_E_END_OF_STREAM) || (e.Type == MESourceStarted && FAILED(e.Status));
}

} // namespace

HRESULT ReadStreamFormat(IMFStreamDescriptor* descriptor, DWORD& streamId, StreamFormat& format)
{
    format = StreamFormat{};
    HRESULT hr = descriptor->GetStreamIdentifier(&streamId);
    if (FAILED(hr))
        return hr;
    IMFMediaTypeHandler* handler = nullptr;
    hr = descriptor->GetMediaTypeHandler(&handler);
    if (FAILED(hr))
        return hr;
    IMFMediaType* type = nullptr;
    hr = handler->GetCurrentMediaType(&type);
    if (FAILED(hr))
        hr = handler->GetMediaTypeByIndex(0, &type);
    handler->Release();
    if (FAILED(hr))
        return hr;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    hr = type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr))
        hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (SUCCEEDED(hr)) {
        format.Video = IsEqualGUID(major, MFMediaType_Video) != 0;
        format.Subtype = subtype.Data1;
        GUID base = MFVideoFormat_Base;
        base.Data1 = subtype.Data1;
        format.FourCCBase = IsEqualGUID(subtype, base) != 0;
        UINT32 width = 0, height = 0;
        if (format.Video && SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
            format.Width = width;
            format.Height = height;
        }
        UINT32 size = 0;
        if (SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &size)) && size > 0) {
            format.UserData.resize(size);
            if (FAILED(type->GetBlob(MF_MT_USER_DATA, format.UserData.data(), size, &size)))
                format.UserData.clear();
            else
                format.UserData.resize(size);
        }
        UINT32 value = 0;
        if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &value)))
            format.Channels = value;
        if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &value)))
            format.SamplesPerSecond = value;
        if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &value)))
            format.BitsPerSample = value;
    }
    type->Release();
    return hr;
}

int RunDump(IMFMediaSource* source, const DumpRequest& request, std::FILE* messages,
            const std::function<std::string(HRESULT)>& describe)
{
    Output outputs[2];
    outputs[0].Name = "video";
    outputs[0].Path = request.VideoPath;
    outputs[1].Name = "audio";
    outputs[1].Path = request.AudioPath;
    bool complete = true;

    IMFPresentationDescriptor* presentation = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (FAILED(hr)) {
        std::fprintf(messages, "dump: no presentation descriptor: %s\n", describe(hr).c_str());
        source->Shutdown();
        return 1;
    }
    DWORD count = 0;
    presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* descriptor = nullptr;
        if (FAILED(presentation->GetStreamDescriptorByIndex(i, &selected, &descriptor)))
            continue;
        DWORD id = 0;
        StreamFormat format;
        hr = ReadStreamFormat(descriptor, id, format);
        descriptor->Release();
        if (FAILED(hr) || !selected)
            continue;
        Output& output = outputs[format.Video ? 0 : 1];
        if (output.Path.empty() || output.Found)
            continue;
        output.Found = true;
        output.StreamId = id;
        std::string why;
        output.Dumper = MakeStreamDumper(format, why);
        if (!output.Dumper) {
            std::fprintf(messages, "dump: the %s stream is not written: %s\n", output.Name, why.c_str());
            complete = false;
        }
    }
    presentation->Release();

    std::map<uint32_t, Output*> byStream;
    for (Output& output : outputs) {
        if (output.Path.empty())
            continue;
        if (!output.Found) {
            std::fprintf(messages, "dump: the file has no %s stream\n", output.Name);
            complete = false;
        } else if (output.Dumper) {
            byStream[output.StreamId] = &output;
        }
    }
    if (byStream.empty()) {
        source->Shutdown();
        return 1;
    }

    // The files are written once the presentation has ended, from the player's transcript, so
    // that a source that cannot play leaves none behind.
    auto player = std::make_unique<SourcePlayer>(source);
    hr = player->StartFromCurrent();
    bool ended = false;
    if (FAILED(hr)) {
        std::fprintf(messages, "dump: Start failed: %s\n", describe(hr).c_str());
    } else {
        ended = player->WaitForEvent([](const EventRecord& e) { return e.Type == MEEndOfPresentation || Failure(e); },
                                     EventTimeoutMs);
        for (const EventRecord& e : player->Events()) {
            if (Failure(e)) {
                std::fprintf(messages, "dump: the source reported an error: %s\n", describe(e.Status).c_str());
                ended = false;
            }
        }
        // Each stream's events arrive on their own queue: wait for the ends of those dumped.
        for (const auto& entry : byStream) {
            if (ended)
                ended = player->WaitForType(MEEndOfStream, EventTimeoutMs, 0, (int32_t)entry.first);
        }
        if (!ended)
            std::fprintf(messages, "dump: the presentation did not come to its end\n");
    }
    std::vector<SampleRecord> samples = player->Samples();
    source->Shutdown();
    player.reset();
    if (!ended)
        return 1;

    for (auto& entry : byStream) {
        Output& output = *entry.second;
        FileSink sink(output.Path);
        std::string error;
        bool ok = sink.Ok();
        if (!ok)
            error = "cannot create the file";
        ok = ok && output.Dumper->Begin(sink, error);
        for (size_t i = 0; ok && i < samples.size(); ++i) {
            if (samples[i].StreamId == entry.first)
                ok = output.Dumper->Sample(sink, samples[i].Bytes, samples[i].CleanPoint, error);
        }
        ok = ok && output.Dumper->End(sink, error);
        if (!sink.Close() && ok) {
            ok = false;
            error = "cannot write the file";
        }
        if (!ok) {
            std::fprintf(messages, "dump: %s: %s\n", output.Path.c_str(), error.c_str());
            complete = false;
        }
    }
    return complete ? 0 : 1;
}

} // namespace flvsource
