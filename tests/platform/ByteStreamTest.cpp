// The platform's byte streams: over a file (with its origin name and the file's share modes) and
// over a memory stream; reads, seeks, writes, asynchronous reads, and several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/RecordingCallback.h"
#include "support/TempFile.h"

namespace {

using flvtest::RecordingCallback;
using flvtest::TempFile;

// The byte at offset n is the character for n, so expected strings can be read straight from a
// position and a length: 3 bytes at 7 are "789".
std::vector<uint8_t> Digits() { return {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}; }

// The caller owns the returned stream. A failure is recorded here but does not end the test, so
// callers check for null before they use the pointer.
IMFByteStream* OpenForReading(const std::wstring& path)
{
    IMFByteStream* stream = nullptr;
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, path.c_str(), &stream),
              S_OK);
    return stream;
}

// Wraps a memory stream holding the given bytes in a byte stream. The caller releases the result,
// which then also ends the memory stream, as the local reference is given up here.
IMFByteStream* OverMemory(const std::vector<uint8_t>& bytes)
{
    IStream* memory = SHCreateMemStream(bytes.data(), (UINT)bytes.size());
    EXPECT_NE(memory, nullptr);
    IMFByteStream* stream = nullptr;
    EXPECT_EQ(MFCreateMFByteStreamOnStream(memory, &stream), S_OK);
    memory->Release(); // the byte stream holds its own reference
    return stream;
}

// Seeks to an absolute position and reads up to length bytes, returning just the bytes the stream
// reported. It leaves the stream's position after what was read. Without a result pointer a failed
// read counts as a test failure; with one, the code is handed to the caller. A failed read returns
// an empty string either way.
std::string ReadAt(IMFByteStream* stream, QWORD position, ULONG length, HRESULT* result = nullptr)
{
    EXPECT_EQ(stream->SetCurrentPosition(position), S_OK);
    // One byte larger than needed, so the buffer is never empty, even for a length of 0.
    std::vector<BYTE> buffer(length + 1);
    ULONG read = 12345;
    HRESULT hr = stream->Read(buffer.data(), length, &read);
    if (result)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK);
    return std::string(reinterpret_cast<char*>(buffer.data()), hr == S_OK ? read : 0);
}

TEST(FileByteStreamTest, CarriesItsPathAsTheOriginName)
{
    TempFile file(Digits());
    IMFByteStream* stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    IMFAttributes* attributes = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    // The buffer holds 1300 characters including the terminating zero, so this check needs a
    // temporary path of at most 1299.
    WCHAR name[1300] = {};
    UINT32 length = 0;
    ASSERT_EQ(attributes->GetString(MF_BYTESTREAM_ORIGIN_NAME, name, 1300, &length), S_OK);
    EXPECT_EQ(std::wstring(name), file.Path());
    // The origin name can be replaced, as a source resolver does for a URL.
    ASSERT_EQ(attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, L"http://example.com/clip.flv"), S_OK);
    ASSERT_EQ(attributes->GetString(MF_BYTESTREAM_ORIGIN_NAME, name, 1300, &length), S_OK);
    EXPECT_EQ(std::wstring(name), L"http://example.com/clip.flv");
    attributes->Release();
    stream->Release();
}

TEST(FileByteStreamTest, ReadsFromItsPositionAndStopsAtTheEnd)
{
    TempFile file(Digits());
    IMFByteStream* stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    DWORD capabilities = 0;
    EXPECT_EQ(stream->GetCapabilities(&capabilities), S_OK);
    EXPECT_TRUE(capabilities & MFBYTESTREAM_IS_READABLE);
    EXPECT_TRUE(capabilities & MFBYTESTREAM_IS_SEEKABLE);
    EXPECT_FALSE(capabilities & MFBYTESTREAM_IS_WRITABLE);
    QWORD length = 0;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 10u);
    // Reading at or past the end is not an error: ReadAt expects S_OK in each case, and only the
    // number of bytes shrinks. At position 8 a request for 5 bytes gets the 2 that are left.
    const struct {
        QWORD Position;
        ULONG Length;
        const char* Expected;
    } reads[] = {
        {0, 4, "0123"},
        {7, 3, "789"},
        {8, 5, "89"}, // cut short at the end
        {10, 4, ""},
        {100, 4, ""}, // a position past the end reads nothing
    };
    for (const auto& r : reads)
        EXPECT_EQ(ReadAt(stream, r.Position, r.Length), r.Expected) << "at " << r.Position;

    // Positions are followed through a chain: 2 plus a read of 2 gives 4, a relative seek of 3
    // gives 7, and an absolute seek gives 9. Each step depends on the one before it.
    ASSERT_EQ(stream->SetCurrentPosition(2), S_OK);
    BYTE two[2];
    ULONG read = 0;
    ASSERT_EQ(stream->Read(two, 2, &read), S_OK);
    QWORD position = 0;
    EXPECT_EQ(stream->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 4u) << "a read moves the position";
    EXPECT_EQ(stream->Seek(msoCurrent, 3, 0, &position), S_OK);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(stream->Seek(msoBegin, 9, 0, &position), S_OK);
    EXPECT_EQ(position, 9u);
    // At position 9 one of the 10 bytes is left, so the stream is not at its end yet. The read
    // below asks for two bytes, gets one, and only then is the end reported.
    BOOL end = TRUE;
    EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end);
    ASSERT_EQ(stream->Read(two, 2, &read), S_OK);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end);
    stream->Release();
}

TEST(FileByteStreamTest, SharesTheFileWithReadersOnly)
{
    TempFile file(Digits());
    IMFByteStream* stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    HANDLE reader = CreateFileW(file.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "another reader opens the file";
    // The reader has to be closed before the writer is tried. It shares the file for reading only,
    // so while open it would itself cause the refusal, and the test would prove nothing about the
    // stream.
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    // The writer allows others both reading and writing, so its own share mode cannot clash with
    // the open stream. The violation therefore comes from the stream not sharing the file for
    // writing.
    HANDLE writer = CreateFileW(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer does not";
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    else
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    stream->Release();
}

TEST(FileByteStreamTest, RefusesWhatItCannotDo)
{
    TempFile file(Digits());
    std::wstring missing = file.Path() + L".missing";
    IMFByteStream* stream = nullptr;
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, missing.c_str(),
                           &stream),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The pointer was null before the call and must still be null, so a failed open leaves nothing
    // to release.
    EXPECT_EQ(stream, nullptr);
    stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    ULONG written = 7;
    EXPECT_EQ(stream->Write(reinterpret_cast<const BYTE*>("x"), 1, &written), E_ACCESSDENIED)
        << "a stream opened for reading";
    stream->Release();
}

TEST(FileByteStreamTest, BeginReadCompletesThroughTheCallback)
{
    TempFile file(Digits());
    IMFByteStream* stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->SetCurrentPosition(3), S_OK);
    // The buffer belongs to the pending read until it completes, so it has to stay alive until the
    // callback has run.
    BYTE buffer[4] = {};
    ULONG read = 0;
    HRESULT ended = E_FAIL;
    RecordingCallback callback;
    // The read is finished with EndRead inside the callback, which stores the code and the byte
    // count in the test's locals. They are captured by reference, so the test must not look at
    // them or return before the waits below succeed.
    callback.OnInvoke = [&](IMFAsyncResult* result) { ended = stream->EndRead(result, &read); };
    ASSERT_EQ(stream->BeginRead(buffer, 4, &callback, nullptr), S_OK);
    ASSERT_TRUE(callback.WaitForCalls(1));
    ASSERT_TRUE(callback.WaitForRelease());
    EXPECT_EQ(ended, S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::memcmp(buffer, "3456", 4), 0);
    // The completion must arrive on another thread than the one that called BeginRead.
    EXPECT_NE(callback.Threads().at(0), std::this_thread::get_id());
    stream->Release();
}

// The threads share one position, so a read and the move of the position after it must act as one
// step. If two threads could read at the same position, one counter would appear twice and another
// would be missing.
TEST(FileByteStreamTest, ConcurrentReadsEachTakeTheirOwnBytes)
{
    // 2000 little-endian 16-bit counters: every Read of two bytes must get a whole, unseen one.
    constexpr int Counters = 2000, Threads = 4;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < Counters; ++i) {
        // The low byte goes first: 1999 is 0x07CF and is stored as 0xCF, 0x07. The readers join
        // the pair again the same way round.
        bytes.push_back((uint8_t)i);
        bytes.push_back((uint8_t)(i >> 8));
    }
    TempFile file(bytes);
    IMFByteStream* stream = OpenForReading(file.Path());
    ASSERT_NE(stream, nullptr);
    std::mutex seenLock;
    std::vector<int> seen;
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t) {
        readers.emplace_back([&] {
            // 4 threads with 500 reads each ask for exactly 2000 counters, so no read should meet
            // the end of the file.
            for (int i = 0; i < Counters / Threads; ++i) {
                BYTE pair[2];
                ULONG read = 0;
                // A failed or short read is skipped here and is caught later, because the list
                // then holds fewer than 2000 entries.
                if (FAILED(stream->Read(pair, 2, &read)) || read != 2)
                    continue;
                // Taken only after the read, so it protects the list without lining up the reads
                // themselves, whose overlap is the point of the test.
                std::lock_guard<std::mutex> guard(seenLock);
                seen.push_back(pair[0] | pair[1] << 8);
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    // The threads finish in no fixed order. After sorting, 2000 entries with seen[i] equal to i
    // mean that each counter was read exactly once.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), (size_t)Counters);
    for (int i = 0; i < Counters; ++i)
        ASSERT_EQ(seen[i], i);
    stream->Release();
}

TEST(MemoryByteStreamTest, ReadsWritesAndGrows)
{
    IMFByteStream* stream = OverMemory(Digits());
    ASSERT_NE(stream, nullptr);
    QWORD length = 0;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(ReadAt(stream, 6, 3), "678");
    EXPECT_EQ(ReadAt(stream, 8, 5), "89") << "cut short at the end";
    // Writing 4 bytes at position 8 of 10 replaces '8' and '9' and adds two more, so the length
    // becomes 12 and the contents "01234567abcd".
    ASSERT_EQ(stream->SetCurrentPosition(8), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(reinterpret_cast<const BYTE*>("abcd"), 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 12u) << "writing past the end grows the stream";
    EXPECT_EQ(ReadAt(stream, 0, 12), "01234567abcd");
    // A stream over memory has no path to carry, but it still offers an attribute store in which a
    // name can be set.
    IMFAttributes* attributes = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    EXPECT_EQ(attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, L"memory.flv"), S_OK);
    attributes->Release();
    stream->Release();
}

TEST(MemoryByteStreamTest, TheMemoryStreamIsACopyOfTheBlock)
{
    std::vector<uint8_t> bytes = Digits();
    IStream* memory = SHCreateMemStream(bytes.data(), (UINT)bytes.size());
    ASSERT_NE(memory, nullptr);
    // Changes the source after the stream was made. The first byte read must still be '0', so the
    // stream does not refer back to the caller's block.
    bytes[0] = 'X';
    char first = 0;
    ULONG read = 0;
    ASSERT_TRUE(SUCCEEDED(memory->Read(&first, 1, &read)));
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(first, '0');
    STATSTG stat;
    // STATFLAG_NONAME leaves the name out of the result, so there is no string to free afterwards.
    ASSERT_EQ(memory->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    memory->Release();
}

} // namespace
