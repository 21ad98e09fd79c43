// flvsource: opens an FLV file through the module as the platform would, and describes or plays it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dump.h"
#include "FileMetadataText.h"
#include "HandleByteStream.h"
#include "MediaTypeChoice.h"
#include "Md5.h"
#include "ModuleClient.h"
#include "Playback.h"

namespace {

using flvsource::ResultText;
using flvsource::SubtypeText;

// Returns 2, while Fail returns 1, so a script can tell a wrong command line from an operation
// that failed. Callers return the value straight from main.
int Usage()
{
    std::fprintf(stderr, "usage: flvsource info FILE [--json]\n"
                         "       flvsource play FILE [--start SECONDS] [--rate R [--thin]] [--packets] [--type N]\n"
                         "       flvsource dump FILE [--video OUT] [--audio OUT] [--type N]\n"
                         "options may come before or after FILE; FILE - reads standard input, a pipe\n"
                         "--type 0 (the default): the types the platform's decoders take; --type 1: the FLV\n"
                         "framing, samples as the tags hold them. A stream with one type keeps it.\n"
                         "--rate R: the playback rate; --thin: video key frames only. A negative R\n"
                         "plays backward, thinned, from --start; R 0 shows the one frame at --start.\n");
    return 2;
}

// Reports on stderr, which keeps stdout free for the description or JSON, and returns 1 so that a
// caller can report and leave in one statement.
int Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "flvsource: %s: %s\n", what, ResultText(hr).c_str());
    return 1;
}

using Fields = std::vector<std::pair<std::string, std::string>>; // name, JSON value

// Holds only plain values and text, so it stays valid after the descriptor, handlers and types it
// was read from are released.
struct StreamInfo {
    DWORD Id = 0;
    bool Selected = false;
    Fields Current;             // of the current type
    std::vector<Fields> Types;  // every type the stream offers, by index
    // Stays -1 when no offered type matched the current one or the types could not be read. The
    // JSON output prints the -1 as it is.
    int CurrentIndex = -1;
};

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or control
// character. Metadata names, which come from the file, go through flvsource::JsonString instead.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string Hex(const std::vector<UINT8>& bytes)
{
    // Each byte becomes two lower-case digits with a leading zero kept, so 0x0A 0xFF gives "0aff".
    // The three-character buffer holds two digits and the terminator.
    std::string hex;
    char digits[3];
    for (UINT8 byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        hex += digits;
    }
    return hex;
}

// Adds the blob as a quoted hex string. A missing, empty or unreadable blob adds no field, so a
// reader of the output sees the name only when there is data.
void AddBlob(IMFMediaType* type, const GUID& key, const char* name, Fields& fields)
{
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(key, &size)) || size == 0)
        return;
    std::vector<UINT8> blob(size);
    if (SUCCEEDED(type->GetBlob(key, blob.data(), size, &size)))
        fields.push_back({name, Quote(Hex(blob))});
}

// Serves audio and video types alike: each attribute is tried, and the ones the type lacks are
// left out. The fields keep the order in which they are added here, and both output forms print
// them in that order.
Fields DescribeType(IMFMediaType* type)
{
    Fields fields;
    // Preset because the results of the two GetGUID calls are not checked: a missing attribute
    // leaves GUID_NULL to be described rather than an uninitialised value.
    GUID major = GUID_NULL, subtype = GUID_NULL;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    fields.push_back({"major", Quote(IsEqualGUID(major, MFMediaType_Video)   ? "video"
                                     : IsEqualGUID(major, MFMediaType_Audio) ? "audio"
                                                                             : SubtypeText(major))});
    fields.push_back({"subtype", Quote(SubtypeText(subtype))});
    // Shared by the size and the ratio below. Each call unpacks one 64-bit attribute into two
    // 32-bit halves, and the values are used only if that call succeeded.
    UINT32 a = 0, b = 0;
    if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &a, &b))) {
        fields.push_back({"width", std::to_string(a)});
        fields.push_back({"height", std::to_string(b)});
    }
    // Kept as a quoted fraction so that nothing is rounded: 30000 and 1001 print as "30000/1001",
    // not 29.97.
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &a, &b)))
        fields.push_back({"frame_rate", Quote(std::to_string(a) + "/" + std::to_string(b))});
    // Attributes stored as UINT32, printed as bare JSON numbers. A further attribute of that kind
    // needs only a row here.
    const struct {
        const GUID* Key;
        const char* Name;
    } numbers[] = {{&MF_MT_AUDIO_NUM_CHANNELS, "channels"},
                   {&MF_MT_AUDIO_SAMPLES_PER_SECOND, "sample_rate"},
                   {&MF_MT_AUDIO_BITS_PER_SAMPLE, "bits_per_sample"},
                   {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, "avg_bytes_per_second"},
                   {&MF_MT_AUDIO_BLOCK_ALIGNMENT, "block_alignment"},
                   {&MF_MT_VIDEO_PROFILE, "profile"},
                   {&MF_MT_AAC_PAYLOAD_TYPE, "aac_payload_type"},
                   {&MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, "aac_profile_level"}};
    for (const auto& field : numbers) {
        UINT32 value = 0;
        if (SUCCEEDED(type->GetUINT32(*field.Key, &value)))
            fields.push_back({field.Name, std::to_string(value)});
    }
    AddBlob(type, MF_MT_USER_DATA, "user_data", fields);
    AddBlob(type, MF_MT_MPEG_SEQUENCE_HEADER, "sequence_header", fields);
    return fields;
}

// Reads everything into StreamInfo values and releases each interface it obtains; the descriptor
// remains the caller's. A stream whose descriptor cannot be fetched is left out of the result.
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
        IMFMediaType* current = nullptr;
        // The order matters: the handler is used only once it has been obtained. If there is no
        // current type, the offered types are not listed either, and Current and Types stay empty.
        if (SUCCEEDED(stream->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetCurrentMediaType(&current))) {
            info.Current = DescribeType(current);
            DWORD types = 0;
            handler->GetMediaTypeCount(&types);
            for (DWORD t = 0; t < types; ++t) {
                IMFMediaType* type = nullptr;
                if (FAILED(handler->GetMediaTypeByIndex(t, &type)))
                    continue;
                // The same object needs no comparison. Otherwise the attributes decide, since a
                // handler may hand out a separate but equal object.
                BOOL equal = type == current;
                if (!equal) {
                    DWORD flags = 0;
                    // Compared with S_OK rather than tested with SUCCEEDED, because IsEqual
                    // answers S_FALSE for types that differ, and that is a success code.
                    equal = type->IsEqual(current, &flags) == S_OK;
                }
                // The first match wins, so a duplicate type later in the list does not move the
                // index.
                if (equal && info.CurrentIndex < 0)
                    info.CurrentIndex = (int)t;
                info.Types.push_back(DescribeType(type));
                type->Release();
            }
        }
        // Either pointer may still be null here, depending on which call in the condition above
        // failed.
        if (current)
            current->Release();
        if (handler)
            handler->Release();
        stream->Release();
        streams.push_back(info);
    }
    return streams;
}

void PrintJsonFields(const Fields& fields)
{
    // Every field starts with a comma, so the caller must already have printed a member of the
    // same object, as Info does with "id" and "index". The values are already JSON and go out
    // unchanged.
    for (const auto& field : fields)
        std::printf(", \"%s\": %s", field.first.c_str(), field.second.c_str());
}

// Collects all it needs before printing, so a failure to get the descriptor leaves stdout empty.
// The source stays open; main shuts it down.
int Info(IMFMediaSource* source, bool json)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr))
        return Fail("presentation descriptor", hr);
    // In units of 100 nanoseconds, and 0 if the descriptor carries no duration. The JSON gives the
    // raw number; the text form divides by 1e7, so 125000000 shows as 12.500 s.
    UINT64 duration = 0;
    descriptor->GetUINT64(MF_PD_DURATION, &duration);
    DWORD characteristics = 0;
    source->GetCharacteristics(&characteristics);
    std::vector<StreamInfo> streams = DescribeStreams(descriptor);
    const std::vector<flvsource::MetadataEntry> metadata = flvsource::ReadFileMetadata(source, descriptor);
    descriptor->Release();
    if (json) {
        std::printf("{\"duration\": %llu, \"characteristics\": %u, \"streams\": [", (unsigned long long)duration,
                    (unsigned)characteristics);
        for (size_t i = 0; i < streams.size(); ++i) {
            // The separator goes before each element except the first, which keeps the array valid
            // for no streams, one or many. The types and metadata loops do the same.
            std::printf("%s{\"id\": %u, \"selected\": %s", i ? ", " : "", (unsigned)streams[i].Id,
                        streams[i].Selected ? "true" : "false");
            PrintJsonFields(streams[i].Current);
            std::printf(", \"current_type\": %d, \"types\": [", streams[i].CurrentIndex);
            for (size_t t = 0; t < streams[i].Types.size(); ++t) {
                std::printf("%s{\"index\": %zu", t ? ", " : "", t);
                PrintJsonFields(streams[i].Types[t]);
                std::printf("}");
            }
            std::printf("]}");
        }
        std::printf("], \"metadata\": {");
        for (size_t i = 0; i < metadata.size(); ++i)
            std::printf("%s%s: %s", i ? ", " : "", flvsource::JsonString(metadata[i].Name).c_str(),
                        metadata[i].Json.c_str());
        std::printf("}}\n");
        return 0;
    }
    std::printf("duration: %.3f s (%llu)\ncharacteristics: %u\n", duration / 1e7, (unsigned long long)duration,
                (unsigned)characteristics);
    for (const StreamInfo& stream : streams) {
        std::printf("stream %u%s:", (unsigned)stream.Id, stream.Selected ? " (selected)" : "");
        for (const auto& field : stream.Current)
            std::printf(" %s=%s", field.first.c_str(), field.second.c_str());
        std::printf("\n");
        for (size_t t = 0; t < stream.Types.size(); ++t) {
            // With a CurrentIndex of -1 no line is marked, as t is never negative.
            std::printf("  type %zu%s:", t, (int)t == stream.CurrentIndex ? " (current)" : "");
            for (const auto& field : stream.Types[t])
                std::printf(" %s=%s", field.first.c_str(), field.second.c_str());
            std::printf("\n");
        }
    }
    for (const flvsource::MetadataEntry& entry : metadata)
        std::printf("metadata %s: %s\n", entry.Name.c_str(), entry.Text.c_str());
    return 0;
}

// "-" is standard input, read as a pipe: forward only, its length unknown.
HRESULT OpenFileOrInput(flvsource::ModuleClient& module, const std::string& file, const std::wstring& path,
                        IMFMediaSource** source)
{
    if (file != "-")
        return module.OpenSource(path, source);
    auto* input = new flvsource::HandleByteStream(GetStdHandle(STD_INPUT_HANDLE));
    HRESULT hr = module.OpenSource(input, nullptr, source);
    // Gives up this function's own reference whether or not the open succeeded, so input must not
    // be used after this.
    input->Release();
    return hr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string command = argv[1];
    std::string file;
    bool json = false, packets = false, hasStart = false, thin = false;
    // -1 means that no type was asked for: ChooseMediaType is then not called and the source keeps
    // the type it opened with.
    long typeIndex = -1;
    double start = 0, rate = 1.0;
    flvsource::DumpRequest dump;
    // Options may come before or after the file name.
    for (int i = 2; i < argc; ++i) {
        // An option that needs a value matches only if another argument follows. A trailing
        // "--start" therefore falls through to the usage text, as do a second file name and --type
        // with info. Values are consumed by ++i, so the -1 in "--rate -1" is not taken for the
        // file. A lone "-" does not begin with "--" and is accepted as the file.
        std::string option = argv[i];
        if (option == "--json")
            json = true;
        else if (option == "--packets")
            packets = true;
        else if (option == "--start" && i + 1 < argc)
            hasStart = true, start = std::atof(argv[++i]);
        else if (option == "--type" && i + 1 < argc && command != "info")
            typeIndex = std::strtol(argv[++i], nullptr, 10);
        else if (option == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (option == "--thin")
            thin = true;
        else if (option == "--video" && i + 1 < argc)
            dump.VideoPath = argv[++i];
        else if (option == "--audio" && i + 1 < argc)
            dump.AudioPath = argv[++i];
        else if (option.rfind("--", 0) != 0 && file.empty())
            file = option;
        else
            return Usage();
    }
    // Checked after the loop, since the file may come last. Options that the command has no use
    // for, such as --json with play, are accepted and ignored.
    if (file.empty() || (command != "info" && command != "play" && command != "dump"))
        return Usage();
    if (command == "dump" && dump.VideoPath.empty() && dump.AudioPath.empty())
        return Usage();
    // Backward from the file's start would show one frame: a reverse play says where it begins.
    if (rate < 0 && !hasStart)
        return Usage();
    if (typeIndex != -1 && typeIndex != (long)flvsource::PlatformTypeIndex &&
        typeIndex != (long)flvsource::FlvFramingTypeIndex)
        return Usage();
    std::wstring path = std::filesystem::path(file).wstring();

    HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    // Has no initial value, so every branch below must set it.
    int exitCode;
    {
        // The inner block ends the module's lifetime before MFShutdown, so its destructor runs
        // while the platform is still started. The source is released earlier still, inside the
        // branches.
        flvsource::ModuleClient module;
        hr = module.Load();
        IMFMediaSource* source = nullptr;
        // Each condition runs the next step only if the one before succeeded, and leaves its
        // result in hr for the message. A source exists only in the last two branches, so only
        // they shut it down and release it.
        if (FAILED(hr)) {
            exitCode = Fail("loading the module", hr);
        } else if (FAILED(hr = OpenFileOrInput(module, file, path, &source))) {
            exitCode = Fail(file.c_str(), hr);
        } else if (typeIndex >= 0 && FAILED(hr = flvsource::ChooseMediaType(source, (DWORD)typeIndex))) {
            exitCode = Fail("choosing the media type", hr);
            source->Shutdown();
            source->Release();
        } else {
            if (command == "info")
                exitCode = Info(source, json);
            else if (command == "play")
                exitCode = flvsource::PlayToEnd(source, start, hasStart, rate, packets, thin);
            else
                exitCode = flvsource::RunDump(source, dump, stderr, ResultText);
            // Shutdown comes before Release because a Media Foundation source may hold references
            // in a cycle that only Shutdown breaks.
            source->Shutdown();
            source->Release();
        }
    }
    // Pairs with the successful MFStartup; the return after a failed one skips it.
    MFShutdown();
    return exitCode;
}
