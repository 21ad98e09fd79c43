// The whole source on arbitrary files: opened through the byte-stream handler over a byte
// stream in memory and, when it opens, played to the end from the start and then from two
// positions taken from the input, by a pipeline stand-in that answers every sample.
// Input: two start positions in milliseconds (4 bytes each, big-endian; 0xFFFFFFFF for
// none), then the file.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "FuzzSupport.h"
#include "flv/TagTrust.h"
#include "source/FLVSource.h"
#include "support/BaseObject.h"
#include "support/ByteOrder.h"
#include "support/RecordingPipeline.h"

namespace {

using namespace flvfuzz;
using flvtest::RecordingPipeline;

constexpr size_t PrefixSize = 8;
constexpr uint32_t NoStart = 0xFFFFFFFF;
// Far beyond what a file of the fuzzer's sizes takes to play, and below libFuzzer's -timeout,
// so that a presentation that never ends is reported as such.
constexpr uint32_t PlayTimeoutMs = 4000;

void PlayToEnd(RecordingPipeline& pipeline, int64_t position)
{
    const size_t from = pipeline.EventCount();
    if (FAILED(pipeline.Start(position)))
        return; // refused at once: nothing was queued
    FUZZ_CHECK(pipeline.WaitFor(flvtest::EndsTheRun, PlayTimeoutMs, from));
}

bool InFile(const Bytes& file, Bytes::const_iterator begin, Bytes::const_iterator end)
{
    std::boyer_moore_horspool_searcher<Bytes::const_iterator> searcher(begin, end);
    return std::search(file.begin(), file.end(), searcher) != file.end();
}

// A sample in start-code framing: every piece between two start codes is a run of the file's
// bytes (a NAL unit of a tag or of the configuration record, or part of one).
bool StartCodePiecesInFile(const Bytes& file, const Bytes& sample)
{
    static const uint8_t StartCode[] = {0, 0, 0, 1};
    auto piece = sample.begin();
    bool split = false;
    for (;;) {
        auto code = std::search(piece, sample.end(), std::begin(StartCode), std::end(StartCode));
        if (code != piece && !InFile(file, piece, code))
            return false;
        if (code == sample.end())
            return split;
        split = true;
        piece = code + sizeof(StartCode);
    }
}

// Every sample carries a run of the file's bytes, or their start-code framing, and answers a
// request of the pipeline's.
void CheckSamples(RecordingPipeline& pipeline, const Bytes& file)
{
    for (const flvtest::PipelineEvent& event : pipeline.Events()) {
        if (event.Type != MEMediaSample)
            continue;
        FUZZ_CHECK(event.HasToken && event.KnownToken);
        if (event.Bytes.empty())
            continue;
        FUZZ_CHECK(InFile(file, event.Bytes.begin(), event.Bytes.end()) || StartCodePiecesInFile(file, event.Bytes));
    }
}

// A tag at the position: a known type (media, when `media`) whose payload lies inside the data.
bool IsTagAt(const Bytes& file, int64_t at, bool media)
{
    if (at < 0 || at + 15 > (int64_t)file.size())
        return false;
    const uint8_t type = file[(size_t)at + 4];
    return (media ? TagTrust::IsMediaType(type) : TagTrust::IsTagType(type)) &&
           at + 15 + (int64_t)ReadBigEndian24(file.data() + at + 5) <= (int64_t)file.size();
}

// The table of parts of a recording: one entry per part, each at a media tag, in file order,
// never more than the table takes.
void CheckParts(const FLVSource& source, const Bytes& file)
{
    const TimelineParts& parts = source.Parts;
    FUZZ_CHECK(parts.Count() <= TimelineParts::MaxParts);
    for (size_t i = 0; i < parts.Count(); ++i) {
        FUZZ_CHECK(IsTagAt(file, parts[i].Position, true));
        FUZZ_CHECK(i == 0 || parts[i].Position > parts[i - 1].Position);
    }
}

// The open's promises: its read budget unless it had to walk the whole file (64 read calls and
// 512 KiB, and for a recording that restarted 16 calls and their windows per part more), a fix-up
// only for a tag, never for what is none, and the parts at tags.
void CheckOpen(IMFMediaSource* opened, const flvtest::TestByteStream& stream, const Bytes& file)
{
    const FLVSource* source = static_cast<const FLVSource*>(opened); // the handler makes only these
    if (!source->WalkedWholeFile) {
        const size_t parts = source->Parts.Count() > 1 ? source->Parts.Count() : 0;
        FUZZ_CHECK(stream.ReadCalls() <= FLVSource::OpenReadCallBudget + FLVSource::PartReadCallBudget * parts);
        FUZZ_CHECK(stream.BytesRead() <= FLVSource::OpenByteBudget + FLVSource::PartByteBudget * parts);
    }
    for (const PreviousTagFixup& fixup : source->Fixups.Snapshot())
        FUZZ_CHECK(IsTagAt(file, fixup.TagPosition, false));
    CheckParts(*source, file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FUZZ_CHECK(MFStartup(MF_VERSION) == S_OK);
    std::atexit([] { MFShutdown(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PrefixSize)
        return 0;
    const uint32_t starts[] = {ReadBigEndian32(data), ReadBigEndian32(data + 4)};
    const Bytes file(data + PrefixSize, data + size);
    const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
    flvtest::TestByteStream* stream = new flvtest::TestByteStream(file);
    IMFMediaSource* source = nullptr;
    if (SUCCEEDED(flvtest::OpenThroughHandler(stream, nullptr, &source))) {
        CheckOpen(source, *stream, file);
        RecordingPipeline::Options options;
        RecordingPipeline pipeline(source, options);
        PlayToEnd(pipeline, -1);
        for (uint32_t startMs : starts) {
            if (startMs != NoStart)
                PlayToEnd(pipeline, (int64_t)startMs * 10000);
        }
        // The joins that playback put into the table are at tags too.
        CheckParts(*static_cast<const FLVSource*>(source), file);
        FUZZ_CHECK(source->Shutdown() == S_OK);
        pipeline.MarkShutdown();
        FUZZ_CHECK(pipeline.WaitUntilReleased(PlayTimeoutMs));
        FUZZ_CHECK(pipeline.EventsAfterShutdown() == 0);
        CheckSamples(pipeline, file);
    }
    if (source)
        source->Release();
    // The source's last queued operations may still be finishing on the work queue.
    FUZZ_CHECK(flvtest::Eventually(
        [&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() == liveBefore && stream->References() == 1; },
        PlayTimeoutMs));
    stream->Release();
    return 0;
}
