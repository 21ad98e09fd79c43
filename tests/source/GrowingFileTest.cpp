// A recording still being written: the recorder holds the file open for writing while the source
// plays it, and appends to it. The source opens it directly, reads it to its end as it stands
// when the parse loop gets there, and keeps the duration it found at the open.
#include <gtest/gtest.h>

#include <thread>

#include "SourcePlayer.h"
#include "readers/FileReader.h"
#include "source/SourceFixtures.h"
#include "support/TempFile.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 20000;

Clip Recording()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 250);
    plan.AudioTimes = EveryMs(0, 23, 435);
    plan.KeyInterval = 10;
    plan.AudioPadding = 600;
    return MakeClip(plan);
}

// The recorder's handle, sharing the file with its readers, as a recorder that lets players in does.
class Recorder {
public:
    explicit Recorder(const std::wstring& path)
        : File(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        LARGE_INTEGER end{};
        if (File != INVALID_HANDLE_VALUE)
            SetFilePointerEx(File, end, nullptr, FILE_END);
    }
    ~Recorder()
    {
        if (File != INVALID_HANDLE_VALUE)
            CloseHandle(File);
    }
    bool Holds() const { return File != INVALID_HANDLE_VALUE; }
    // In pieces of a few hundred bytes, as a recorder flushes them: a tag may be half written
    // at any moment.
    void Append(const Bytes& image, size_t from, size_t to)
    {
        for (size_t at = from; at < to; at += 333) {
            DWORD count = (DWORD)std::min<size_t>(333, to - at), written = 0;
            ASSERT_TRUE(WriteFile(File, image.data() + at, count, &written, nullptr));
        }
    }

private:
    HANDLE File;
};

uint64_t DurationOf(FLVSource* source)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    EXPECT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    UINT64 duration = 0;
    if (descriptor) {
        EXPECT_EQ(descriptor->GetUINT64(MF_PD_DURATION, &duration), S_OK);
        descriptor->Release();
    }
    return duration;
}

struct OpenedFile {
    explicit OpenedFile(const std::wstring& path)
    {
        Stream = new TestByteStream({});
        HRESULT constructed = E_FAIL;
        Source = new FLVSource(constructed);
        OpenResult = FAILED(constructed) ? constructed : Source->Open(Stream, path.c_str());
        if (OpenResult == S_OK)
            OpenResult = flvsource::ChooseMediaType(Source, flvsource::FlvFramingTypeIndex);
    }
    ~OpenedFile()
    {
        Source->Shutdown();
        Source->Release();
        Stream->Release();
    }
    TestByteStream* Stream;
    FLVSource* Source;
    HRESULT OpenResult;
};

TEST(GrowingFileTest, EveryTagWrittenBeforeTheParseLoopGetsThereIsDelivered)
{
    Clip clip = Recording();
    const Bytes& image = clip.Image();
    // The recording so far ends in the middle of a tag.
    const size_t openedAt = (size_t)clip.Audio[150].payloadOffset + 100;
    TempFile file(Bytes(image.begin(), image.begin() + (std::ptrdiff_t)openedAt));
    Recorder recorder(file.Path());
    ASSERT_TRUE(recorder.Holds());

    OpenedFile opened(file.Path());
    ASSERT_EQ(opened.OpenResult, S_OK) << "a file that its recorder holds is opened";
    EXPECT_EQ(opened.Stream->ReadCalls(), 0u) << "read directly, not through the byte stream";
    const uint64_t duration = DurationOf(opened.Source);
    EXPECT_LT(duration, 4 * 10000000ull) << "the duration of what the open found";

    flvsource::SourcePlayer player(opened.Source);
    player.SetFreeRunning(false);
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    for (uint32_t id : {0u, 1u}) {
        ASSERT_TRUE(player.WaitForType(MEStreamStarted, TimeoutMs, 0, (int32_t)id));
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(player.RequestSample(id), S_OK);
        ASSERT_TRUE(player.WaitForSampleCount(id, 40, TimeoutMs));
    }
    // The recorder writes the rest on its own thread while the source holds what it has read.
    std::thread writer([&] { recorder.Append(image, openedAt, image.size()); });
    writer.join();
    size_t from = player.EventCount();
    player.SetFreeRunning(true);
    for (uint32_t id : {0u, 1u})
        ASSERT_EQ(player.RequestSample(id), S_OK);
    ASSERT_TRUE(player.WaitForType(MEEndOfPresentation, TimeoutMs, from));
    EXPECT_EQ(player.CountOf(MEError), 0u);
    EXPECT_EQ(player.SamplesOf(0).size(), clip.Video.size());
    EXPECT_EQ(player.SamplesOf(1).size(), clip.Audio.size());
    EXPECT_EQ(DurationOf(opened.Source), duration) << "the duration stays the open's";
}

TEST(GrowingFileTest, WhileTheRecorderWritesEverySampleIsATagAsWritten)
{
    Clip clip = Recording();
    const Bytes& image = clip.Image();
    const size_t openedAt = (size_t)clip.Video[100].position;
    TempFile file(Bytes(image.begin(), image.begin() + (std::ptrdiff_t)openedAt));
    Recorder recorder(file.Path());
    ASSERT_TRUE(recorder.Holds());
    OpenedFile opened(file.Path());
    ASSERT_EQ(opened.OpenResult, S_OK);

    flvsource::SourcePlayer player(opened.Source);
    std::thread writer([&] { recorder.Append(image, openedAt, image.size()); });
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    ASSERT_TRUE(player.WaitForType(MEEndOfPresentation, TimeoutMs));
    writer.join();
    EXPECT_EQ(player.CountOf(MEError), 0u);
    // However the writing and the reading met, what came is the recording's first tags, whole.
    const std::vector<WrittenTag>* tags[] = {&clip.Video, &clip.Audio};
    for (uint32_t id : {0u, 1u}) {
        std::vector<flvsource::SampleRecord> samples = player.SamplesOf(id);
        ASSERT_GE(samples.size(), id == 0 ? 99u : 150u) << id;
        ASSERT_LE(samples.size(), tags[id]->size()) << id;
        for (size_t i = 0; i < samples.size(); ++i) {
            const WrittenTag& tag = (*tags[id])[i];
            Bytes payload(image.begin() + tag.payloadOffset + 1, image.begin() + tag.payloadOffset + tag.dataSize);
            EXPECT_EQ(samples[i].Bytes, payload) << id << " " << i;
        }
    }
}

} // namespace
