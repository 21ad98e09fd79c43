// flvsource: opens an FLV file through the module as the platform would, and describes or plays it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dump.h"
#include "Md5.h"
#include "ModuleClient.h"
#include "Playback.h"

namespace {

using flvsource::ResultText;
using flvsource::SubtypeText;

int Usage()
{
    std::fprintf(stderr, "usage: flvsource info FILE [--json]\n"
                         "       flvsource play FILE [--start SECONDS] [--rate R] [--packets]\n"
                         "       flvsource dump FILE [--video OUT] [--audio OUT]\n"
                         "options may come before or after FILE\n");
    return 2;
}

int Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "flvsource: %s: %s\n", what, ResultText(hr).c_str());
    return 1;
}

struct StreamInfo {
    DWORD Id = 0;
    bool Selected = false;
    std::vector<std::pair<std::string, std::string>> Fields; // name, JSON value
};

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::vector<StreamInfo> DescribeStreams(IMFPresentationDescriptor* descriptor)
{
    std::vector<StreamInfo> streams;
    DWORD count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        StreamInfo info;
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        if (FAILED(descriptor->GetStreamDescriptorByIndex(i, &selected, &stream)))
            continue;
        info.Selected = selected != FALSE;
        stream->GetStreamIdentifier(&info.Id);
        IMFMediaTypeHandler* handler = nullptr;
        IMFMediaType* type = nullptr;
        if (SUCCEEDED(stream->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetCurrentMediaType(&type))) {
            GUID major = GUID_NULL, subtype = GUID_NULL;
            type->GetGUID(MF_MT_MAJOR_TYPE, &major);
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            info.Fields.push_back({"major", Quote(IsEqualGUID(major, MFMediaType_Video)   ? "video"
                                                  : IsEqualGUID(major, MFMediaType_Audio) ? "audio"
                                                                                          : SubtypeText(major))});
            info.Fields.push_back({"subtype", Quote(SubtypeText(subtype))});
            UINT32 a = 0, b = 0;
            if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &a, &b))) {
                info.Fields.push_back({"width", std::to_string(a)});
                info.Fields.push_back({"height", std::to_string(b)});
            }
            if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &a, &b)))
                info.Fields.push_back({"frame_rate", Quote(std::to_string(a) + "/" + std::to_string(b))});
            const struct {
                const GUID* Key;
                const char* Name;
            } audio[] = {{&MF_MT_AUDIO_NUM_CHANNELS, "channels"},
                         {&MF_MT_AUDIO_SAMPLES_PER_SECOND, "sample_rate"},
                         {&MF_MT_AUDIO_BITS_PER_SAMPLE, "bits_per_sample"},
                         {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, "avg_bytes_per_second"},
                         {&MF_MT_AUDIO_BLOCK_ALIGNMENT, "block_alignment"}};
            for (const auto& field : audio) {
                UINT32 value = 0;
                if (SUCCEEDED(type->GetUINT32(*field.Key, &value)))
                    info.Fields.push_back({field.Name, std::to_string(value)});
            }
            UINT32 size = 0;
            if (SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &size)) && size) {
                std::vector<UINT8> blob(size);
                if (SUCCEEDED(type->GetBlob(MF_MT_USER_DATA, blob.data(), size, &size))) {
                    std::string hex;
                    char digits[3];
                    for (UINT8 byte : blob) {
                        std::snprintf(digits, sizeof(digits), "%02x", byte);
                        hex += digits;
                    }
                    info.Fields.push_back({"user_data", Quote(hex)});
                }
            }
        }
        if (type)
            type->Release();
        if (handler)
            handler->Release();
        stream->Release();
        streams.push_back(info);
    }
    return streams;
}

int Info(IMFMediaSource* source, bool json)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr))
        return Fail("presentation descriptor", hr);
    UINT64 duration = 0;
    descriptor->GetUINT64(MF_PD_DURATION, &duration);
    DWORD characteristics = 0;
    source->GetCharacteristics(&characteristics);
    std::vector<StreamInfo> streams = DescribeStreams(descriptor);
    descriptor->Release();
    if (json) {
        std::printf("{\"duration\": %llu, \"characteristics\": %u, \"streams\": [", (unsigned long long)duration,
                    (unsigned)characteristics);
        for (size_t i = 0; i < streams.size(); ++i) {
            std::printf("%s{\"id\": %u, \"selected\": %s", i ? ", " : "", (unsigned)streams[i].Id,
                        streams[i].Selected ? "true" : "false");
            for (const auto& field : streams[i].Fields)
                std::printf(", \"%s\": %s", field.first.c_str(), field.second.c_str());
            std::printf("}");
        }
        std::printf("]}\n");
        return 0;
    }
    std::printf("duration: %.3f s (%llu)\ncharacteristics: %u\n", duration / 1e7, (unsigned long long)duration,
                (unsigned)characteristics);
    for (const StreamInfo& stream : streams) {
        std::printf("stream %u%s:", (unsigned)stream.Id, stream.Selected ? " (selected)" : "");
        for (const auto& field : stream.Fields)
            std::printf(" %s=%s", field.first.c_str(), field.second.c_str());
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string command = argv[1];
    std::string file;
    bool json = false, packets = false, hasStart = false;
    double start = 0, rate = 1.0;
    flvsource::DumpRequest dump;
    // Options may come before or after the file name.
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--json")
            json = true;
        else if (option == "--packets")
            packets = true;
        else if (option == "--start" && i + 1 < argc)
            hasStart = true, start = std::atof(argv[++i]);
        else if (option == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (option == "--video" && i + 1 < argc)
            dump.VideoPath = argv[++i];
        else if (option == "--audio" && i + 1 < argc)
            dump.AudioPath = argv[++i];
        else if (option.rfind("--", 0) != 0 && file.empty())
            file = option;
        else
            return Usage();
    }
    if (file.empty() || (command != "info" && command != "play" && command != "dump"))
        return Usage();
    if (command == "dump" && dump.VideoPath.empty() && dump.AudioPath.empty())
        return Usage();
    std::wstring path = std::filesystem::path(file).wstring();

    HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    int exitCode;
    {
        flvsource::ModuleClient module;
        hr = module.Load();
        IMFMediaSource* source = nullptr;
        if (FAILED(hr)) {
            exitCode = Fail("loading the module", hr);
        } else if (FAILED(hr = module.OpenSource(path, &source))) {
            exitCode = Fail(file.c_str(), hr);
        } else {
            if (command == "info")
                exitCode = Info(source, json);
            else if (command == "play")
                exitCode = flvsource::PlayToEnd(source, start, hasStart, rate, packets);
            else
                exitCode = flvsource::RunDump(source, dump, stderr, ResultText);
            source->Shutdown();
            source->Release();
        }
    }
    MFShutdown();
    return exitCode;
}
