// FLVSource: choosing the reader, the opening scan, stream creation and shutdown.
#include <cwctype>
#include <new>

#include "flv/FLVParser.h"
#include "flv/ScriptData.h"
#include "flv/Wraparound.h"
#include "readers/FileReader.h"
#include "readers/StreamReader.h"
#include "source/FLVSource.h"
#include "source/MediaTypeConversion.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

// The work that keeps the opening scan going.
enum ScanTask : uint32_t {
    NeedAudioDescription = 0x01,
    NeedDuration = 0x02,
    NeedVideoDescription = 0x04,
    SkipFirstVideoTag = 0x08,
    MeasureFrameDuration = 0x10,
    NeedFirstAudioTag = 0x20,
};
constexpr uint32_t VideoTasks = NeedVideoDescription | SkipFirstVideoTag | MeasureFrameDuration;
constexpr uint32_t AudioTasks = NeedAudioDescription | NeedFirstAudioTag;
constexpr uint8_t TypeFlagVideo = 0x01;
constexpr uint8_t TypeFlagAudio = 0x04;
constexpr int64_t DefaultFrameDuration = 333333; // one frame at 30 frames per second
// Enhanced video may be described only by a later tag (a VP9 key frame, an AV1 configuration
// after an empty one); past this many tags the stream keeps what it has.
constexpr int32_t MaxVideoDescriptionTags = 64;
constexpr int32_t MaxAudioDescriptionTags = 64;

bool StartsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        if (!*text || std::towlower(*text) != std::towlower(*prefix))
            return false;
    }
    return true;
}

} // namespace

IStreamReader* FLVSource::ChooseReader(IMFByteStream* byteStream, const wchar_t* url)
{
    bool direct = url && !StartsWithIgnoringCase(url, L"http:") && !StartsWithIgnoringCase(url, L"https:") &&
                  !StartsWithIgnoringCase(url, L"ftp:");
    if (direct) {
        const wchar_t* path = url;
        if (StartsWithIgnoringCase(path, L"file:///"))
            path += 8;
        if (StartsWithIgnoringCase(path, L"file://"))
            path += 7;
        CFileReader* file = new (std::nothrow) CFileReader;
        if (file && SUCCEEDED(file->Open(path)))
            return file;
        if (file)
            file->Release(); // not an error: the byte stream serves instead
    }
    return new (std::nothrow) StreamReader(byteStream);
}

HRESULT FLVSource::ScanFile(IStreamReader* reader)
{
    FileHeader = FLVFileHeader();
    FoundTypes = 0;
    DurationMs = 0;
    AvailableLength = 0;
    TotalLength = 0;
    FrameDuration = 0;
    if (FAILED(reader->Length(&TotalLength, &AvailableLength)))
        return MF_E_INVALID_FILE_FORMAT;

    FLVParser parser(reader, 0, &Fixups);
    if (parser.ReadFileHeader(FileHeader) != S_OK)
        return MF_E_INVALID_FILE_FORMAT;

    uint32_t tasks = NeedDuration;
    if (FileHeader.TypeFlags & TypeFlagVideo)
        tasks |= VideoTasks;
    if (FileHeader.TypeFlags & TypeFlagAudio)
        tasks |= AudioTasks;

    int64_t position = FileHeader.DataOffset;
    int64_t previousPosition = 0;
    uint32_t expectedPreviousSize = 0;
    uint32_t previousTime = 0; // extended time of the tag before, for times past the 24-bit wrap
    FLVTagHeader firstAudioTag;
    int64_t firstAudioPosition = 0;
    uint32_t firstVideoTime = 0xFFFFFFFFu;
    uint32_t lastVideoTime = 0;
    int32_t videoTagCount = 0;
    int32_t videoDescriptionTags = 0;
    int32_t audioDescriptionTags = 0;

    while (position < AvailableLength && tasks) {
        FLVTagHeader tag;
        if (parser.ReadTagHeader(position, tag) != S_OK)
            break; // a damaged or cut end of file just ends the scan
        if (expectedPreviousSize && tag.PreviousTagSize && tag.PreviousTagSize != expectedPreviousSize)
            return MF_E_INVALID_FILE_FORMAT;
        if (previousPosition && position - (int64_t)tag.PreviousTagSize - 4 != previousPosition)
            Fixups.Insert(position, previousPosition);
        WraparoundDetected(previousTime, tag);
        if (tag.DataSize != 0)
            previousTime = tag.TimeStamp; // an empty tag counts for nothing, its time included

        if (tag.DataSize != 0) {
            switch (tag.TagType) {
            case FLVTagVideo:
                FoundTypes |= TypeFlagVideo;
                if ((tasks & NeedDuration) && tag.TimeStamp > DurationMs)
                    DurationMs = tag.TimeStamp;
                if (tasks & MeasureFrameDuration) {
                    if (tasks & SkipFirstVideoTag) {
                        tasks &= ~SkipFirstVideoTag;
                    } else {
                        lastVideoTime = tag.TimeStamp;
                        if (firstVideoTime == 0xFFFFFFFFu) {
                            firstVideoTime = tag.TimeStamp;
                        } else if (tag.TimeStamp - firstVideoTime > 10000) {
                            tasks &= ~MeasureFrameDuration;
                            FrameDuration = (int64_t)((uint64_t)(tag.TimeStamp - firstVideoTime) * 10000) / videoTagCount;
                        }
                        ++videoTagCount;
                    }
                }
                if (tasks & NeedVideoDescription) {
                    int32_t described = Video.ReadFromTag(reader, position + 15, tag, 0);
                    if (described == VideoSampleEntry::DescribedByLaterTag &&
                        ++videoDescriptionTags < MaxVideoDescriptionTags)
                        break;
                    tasks &= ~NeedVideoDescription;
                    // An enhanced FourCC not known leaves the video stream out, not the file.
                    const bool leftOut = Video.Enhanced && described == VFW_E_UNSUPPORTED_VIDEO;
                    if (described != 0 && described != VideoSampleEntry::DescribedByLaterTag && !leftOut)
                        return VFW_E_INVALID_FILE_FORMAT;
                }
                break;
            case FLVTagAudio:
                FoundTypes |= TypeFlagAudio;
                if ((tasks & NeedDuration) && tag.TimeStamp > DurationMs)
                    DurationMs = tag.TimeStamp;
                if (tasks & NeedAudioDescription) {
                    if (tasks & NeedFirstAudioTag) {
                        firstAudioTag = tag;
                        firstAudioPosition = position;
                        tasks &= ~NeedFirstAudioTag;
                    } else {
                        HRESULT hr = Audio.ReadFromTag(reader, firstAudioPosition + 15, firstAudioTag,
                                                       tag.TimeStamp - firstAudioTag.TimeStamp);
                        const bool later = hr == AudioSampleEntry::DescribedByLaterTag;
                        if (later && ++audioDescriptionTags >= MaxAudioDescriptionTags) {
                            tasks &= ~NeedAudioDescription; // what could be described, is
                        } else if (hr == S_OK || hr == VFW_E_UNSUPPORTED_AUDIO || hr == 1) {
                            // 1: this audio cannot be described; the rest of the file still can.
                            tasks &= ~NeedAudioDescription;
                        } else if (hr == 3 || later) {
                            // The next audio tag is tried: it becomes the one to describe.
                            firstAudioTag = tag;
                            firstAudioPosition = position;
                        } else {
                            return hr;
                        }
                    }
                }
                break;
            case FLVTagScript: {
                uint32_t duration = 0;
                int32_t audioCodecId = -1, videoCodecId = -1;
                (void)ReadScriptMetadata(parser, position, tag, duration, audioCodecId, videoCodecId);
                if (duration) {
                    DurationMs = duration;
                    tasks &= ~NeedDuration;
                }
                if (!(FileHeader.TypeFlags & TypeFlagVideo) && videoCodecId >= 0) {
                    FileHeader.TypeFlags |= TypeFlagVideo;
                    tasks |= VideoTasks;
                }
                if (!(FileHeader.TypeFlags & TypeFlagAudio) && audioCodecId >= 0) {
                    FileHeader.TypeFlags |= TypeFlagAudio;
                    tasks |= AudioTasks;
                }
                break;
            }
            default:
                break;
            }
        }
        previousPosition = position;
        position += (int64_t)tag.DataSize + 15;
        // The back-pointer after a script-data tag is never checked.
        expectedPreviousSize = tag.TagType == FLVTagScript ? 0 : tag.DataSize + 11;
    }

    if ((tasks & NeedAudioDescription) && !(tasks & NeedFirstAudioTag))
        (void)Audio.ReadFromTag(reader, firstAudioPosition + 15, firstAudioTag, 0);
    if (tasks & MeasureFrameDuration) {
        FrameDuration = videoTagCount >= 2
                            ? (int64_t)((uint64_t)(lastVideoTime - firstVideoTime) * 10000) / (videoTagCount - 1)
                            : DefaultFrameDuration;
    }
    Video.AvgTimePerFrame = FrameDuration;
    return S_OK;
}

HRESULT FLVSource::Open(IMFByteStream* byteStream, const wchar_t* url)
{
    if (!byteStream) {
        Shutdown();
        return E_FAIL;
    }
    AutoLock lock(Lock);
    ReleaseStreams();
    Fixups.Clear();
    if (Reader) {
        Reader->Release();
        Reader = nullptr;
    }

    Reader = ChooseReader(byteStream, url);
    HRESULT hr = Reader ? ScanFile(Reader) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        State = SourceState::Opening;
        if (FoundTypes & 0x01)
            (void)CreateStream(Video, VideoStreamId); // a stream that cannot be made is simply absent
        if (FoundTypes & 0x04)
            (void)CreateStream(Audio, AudioStreamId);
        hr = S_OK;
    }
    LastSampleTime = 0;
    LastFrameIndex = 0;
    StartPosition = 0;
    Rate.store(1.0);
    StopPosition = (int64_t)DurationMs * 10000;
    if (SUCCEEDED(hr))
        hr = BuildPresentationDescriptor();
    if (FAILED(hr))
        Shutdown();
    return hr;
}

HRESULT FLVSource::CreateStream(SampleEntry& description, uint8_t streamId)
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i] && StreamIds[i] == streamId)
            return S_OK;
    }
    DWORD typeCount;
    if (description.TagType == FLVTagVideo)
        typeCount = 2;
    else if (description.TagType == FLVTagAudio)
        typeCount = 1;
    else
        return E_FAIL;

    IMFMediaType* types[2] = {};
    DWORD made = 0;
    HRESULT hr = S_OK;
    for (DWORD index = 0; index < typeCount && SUCCEEDED(hr); ++index) {
        MediaTypeRecord record;
        hr = description.GetMediaType((int32_t)index, record);
        if (hr == VFW_S_NO_MORE_ITEMS) {
            hr = S_OK;
            break;
        }
        IMFMediaType* type = nullptr;
        if (SUCCEEDED(hr))
            hr = MFCreateMediaType(&type);
        if (SUCCEEDED(hr))
            hr = InitMediaTypeFromRecord(type, &record);
        record.Free();
        if (SUCCEEDED(hr))
            types[made++] = type;
        else if (type)
            type->Release();
    }

    IMFStreamDescriptor* descriptor = nullptr;
    IMFMediaTypeHandler* handler = nullptr;
    FLVStream* stream = nullptr;
    if (SUCCEEDED(hr) && made == 0)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = MFCreateStreamDescriptor(streamId, made, types, &descriptor);
    if (SUCCEEDED(hr))
        hr = descriptor->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->SetCurrentMediaType(types[0]);
    if (SUCCEEDED(hr)) {
        HRESULT created = S_OK;
        stream = new (std::nothrow) FLVStream(this, descriptor, &description, streamId, created);
        hr = stream ? created : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && StreamCount >= MaxStreams)
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        Streams[StreamCount] = stream;
        Streams[StreamCount]->AddRef();
        StreamIds[StreamCount] = streamId;
        ++StreamCount;
    }
    if (stream) {
        if (FAILED(hr))
            stream->Shutdown();
        stream->Release();
    }
    if (handler)
        handler->Release();
    if (descriptor)
        descriptor->Release();
    for (DWORD i = 0; i < made; ++i)
        types[i]->Release();
    return hr;
}

HRESULT FLVSource::BuildPresentationDescriptor()
{
    if (!(FoundTypes & 0x05) || StreamCount == 0)
        return E_FAIL;
    IMFStreamDescriptor* descriptors[MaxStreams] = {};
    HRESULT hr = S_OK;
    uint32_t collected = 0;
    for (; collected < StreamCount && SUCCEEDED(hr); ++collected) {
        hr = Streams[collected]->GetStreamDescriptor(&descriptors[collected]);
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr))
        hr = MFCreatePresentationDescriptor(StreamCount, descriptors, &PresentationDescriptor);
    for (uint32_t i = 0; i < collected; ++i) {
        if (descriptors[i])
            descriptors[i]->Release();
    }
    // Every stream is selected by default: the first video stream, then the first audio stream.
    const GUID* majorTypes[] = {&MFMediaType_Video, &MFMediaType_Audio};
    for (const GUID* wanted : majorTypes) {
        for (uint32_t i = 0; i < StreamCount && SUCCEEDED(hr); ++i) {
            BOOL selected = FALSE;
            IMFStreamDescriptor* stream = nullptr;
            IMFMediaTypeHandler* handler = nullptr;
            GUID major = GUID_NULL;
            hr = PresentationDescriptor->GetStreamDescriptorByIndex(i, &selected, &stream);
            if (SUCCEEDED(hr))
                hr = stream->GetMediaTypeHandler(&handler);
            if (SUCCEEDED(hr))
                hr = handler->GetMajorType(&major);
            if (handler)
                handler->Release();
            if (stream)
                stream->Release();
            if (SUCCEEDED(hr) && IsEqualGUID(major, *wanted)) {
                hr = PresentationDescriptor->SelectStream(i);
                break;
            }
        }
    }
    if (FAILED(hr))
        return hr;
    PresentationDescriptor->SetUINT64(MF_PD_DURATION, (UINT64)StopPosition);
    State = SourceState::Stopped;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVSource::Shutdown()
{
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i])
            Streams[i]->Shutdown();
    }
    // The streams keep their reference on the source until the pipeline lets them go; dropping the
    // table's references here breaks the cycle, so that everything is freed after that.
    ReleaseStreams();
    if (EventQueue) {
        EventQueue->Shutdown();
        EventQueue->Release();
        EventQueue = nullptr;
    }
    if (PresentationDescriptor) {
        PresentationDescriptor->Release();
        PresentationDescriptor = nullptr;
    }
    if (CurrentOp) {
        CurrentOp->Release();
        CurrentOp = nullptr;
    }
    State = SourceState::Shutdown;
    return S_OK;
}
