// The tool's byte stream over a handle, fed through a pipe by a writer: what standard input gives
// `flvsource play -`. The source reads it forward only and delivers what the file delivers.
#include <gtest/gtest.h>

#include <thread>

#include "HandleByteStream.h"
#include "stream/PlaybackHarness.h"
#include "source/SourceFixtures.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;

TEST(HandleByteStreamTest, APipeIsReadForwardToItsEnd)
{
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    auto* stream = new flvsource::HandleByteStream(readEnd);
    DWORD capabilities = 0;
    EXPECT_EQ(stream->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, (DWORD)MFBYTESTREAM_IS_READABLE);
    QWORD length = 0;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, ~(QWORD)0) << "a pipe's length is not known";

    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd, bytes, 3, &written, nullptr));
    uint8_t buffer[16] = {};
    ULONG read = 0;
    // What has come, without waiting for the rest of what was asked.
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(stream->SetCurrentPosition(0), MF_E_BYTESTREAM_NOT_SEEKABLE);
    EXPECT_EQ(stream->SetCurrentPosition(3), S_OK) << "where it stands";
    ASSERT_TRUE(WriteFile(writeEnd, bytes + 3, 2, &written, nullptr));
    CloseHandle(writeEnd);
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 2u);
    BOOL ended = FALSE;
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 0u) << "the writer has gone: the end";
    EXPECT_EQ(stream->IsEndOfStream(&ended), S_OK);
    EXPECT_TRUE(ended);
    stream->Release();
    CloseHandle(readEnd);
}

TEST(HandleByteStreamTest, ASourceOverAPipePlaysWhatTheFilePlays)
{
    Bytes image = ReadTestData("h264_aac.flv");
    ASSERT_FALSE(image.empty());
    std::vector<flvsource::SampleRecord> expected;
    {
        OpenedSource file(image);
        ASSERT_EQ(file.OpenResult, S_OK);
        expected = PlayWholeSource(file.Source);
    }

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // In odd chunks, as a network hands them over.
    std::thread writer([&] {
        for (size_t at = 0; at < image.size(); at += 1777) {
            DWORD count = (DWORD)std::min<size_t>(1777, image.size() - at), written = 0;
            if (!WriteFile(writeEnd, image.data() + at, count, &written, nullptr))
                break;
        }
        CloseHandle(writeEnd);
    });
    auto* stream = new flvsource::HandleByteStream(readEnd);
    HRESULT constructed = E_FAIL;
    FLVSource* source = new FLVSource(constructed);
    ASSERT_EQ(constructed, S_OK);
    ASSERT_EQ(source->Open(stream, nullptr), S_OK);
    ASSERT_EQ(flvsource::ChooseMediaType(source, flvsource::FlvFramingTypeIndex), S_OK);
    DWORD characteristics = 0;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, (DWORD)(MFMEDIASOURCE_IS_LIVE | MFMEDIASOURCE_CAN_PAUSE));
    std::vector<flvsource::SampleRecord> samples = PlayWholeSource(source);
    writer.join();
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].StreamId, expected[i].StreamId) << i;
        EXPECT_EQ(samples[i].Time, expected[i].Time) << i;
        EXPECT_EQ(samples[i].Bytes, expected[i].Bytes) << i;
    }
    source->Release();
    stream->Release();
    CloseHandle(readEnd);
}

} // namespace
