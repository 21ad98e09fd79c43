/*
 * Tests CFileReader on temporary files whose bytes equal their positions, so that a read from the
 * wrong place shows in the data. The fixture opens a 100-byte file for each test and checks that
 * releasing the reader drops its last reference. Two tests put a gate between the reader and a
 * pretended owner: the reader calls BeginWait and EndWait around a wait, either answer can fail
 * the read, and the gate has to be taken off before it is destroyed. The remaining tests open
 * files next to other handles or under a missing name.
 */
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

#include "readers/FileReader.h"
#include "support/TempFile.h"

namespace {

using flvtest::TempFile;

// Byte i holds the value i as long as n is at most 256, where the values would start to repeat;
// the largest file here has 100 bytes.
std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reader = new CFileReader;
        ASSERT_EQ(Reader->Open(File.Path().c_str()), S_OK);
    }
    // Release returns the references left, so 0 shows that no test or call kept one. File is a
    // member and is destroyed after this, once the reader is gone.
    void TearDown() override { EXPECT_EQ(Reader->Release(), 0u); }
    TempFile File{Counting(100)};
    CFileReader* Reader = nullptr;
};

TEST_F(FileReaderTest, ReadsAndReportsShortReadsAtTheEnd)
{
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(Reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(available, 100);
    // Both results are optional.
    EXPECT_EQ(Reader->Length(nullptr, nullptr), S_OK);

    BYTE buffer[10];
    // The file holds only the values 0 to 99, so a byte that is still 0xEE was not written.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_EQ(Reader->SyncRead(20, 2, buffer), S_OK);
    EXPECT_EQ(buffer[1], 21);
    // Only positions 95 to 99 exist: five bytes land in buffer[0] to buffer[4], S_FALSE reports
    // the shortage and buffer[5] keeps its marker.
    ASSERT_EQ(Reader->SyncRead(95, 10, buffer), S_FALSE);
    EXPECT_EQ(buffer[0], 95);
    EXPECT_EQ(buffer[4], 99);
    EXPECT_EQ(buffer[5], 0xEE);
    EXPECT_EQ(Reader->SyncRead(100, 1, buffer), S_FALSE);
    EXPECT_EQ(Reader->SyncRead(5000, 1, buffer), S_FALSE);
    // A position past the end is merely a short read, but one before the start is an error.
    EXPECT_EQ(Reader->SyncRead(-1, 1, buffer), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
}

TEST_F(FileReaderTest, MovesThePointerFromStartOrCurrentOnly)
{
    QWORD moved = 0;
    ASSERT_EQ(Reader->Seek(msoBegin, 40, 0, &moved), S_OK);
    EXPECT_EQ(moved, 40u);
    ASSERT_EQ(Reader->Seek(msoCurrent, 2, 0, &moved), S_OK);
    EXPECT_EQ(moved, 42u);
    LONGLONG pointer = 0;
    // Seek and SetPointer move the same pointer: 40, then 42, and 3 more make 45.
    ASSERT_EQ(Reader->SetPointer(3, FILE_CURRENT, &pointer), S_OK);
    EXPECT_EQ(pointer, 45);
    EXPECT_EQ(Reader->SetPointer(0, FILE_BEGIN, nullptr), S_OK);

    EXPECT_EQ(Reader->Seek((MFBYTESTREAM_SEEK_ORIGIN)2, 0, 0, &moved), E_INVALIDARG);
    // 2 is FILE_END, which is refused like the unknown origin above. The 45 left in the result
    // shows that a refused call does not write it.
    EXPECT_EQ(Reader->SetPointer(0, 2, &pointer), E_INVALIDARG);
    EXPECT_EQ(pointer, 45);
}

TEST_F(FileReaderTest, HasNoByteStreamToFlush)
{
    EXPECT_EQ(Reader->Flush(), E_NOINTERFACE);
    EXPECT_EQ(Reader->BeginFlush(), E_NOINTERFACE);
    EXPECT_EQ(Reader->EndFlush(), E_NOTIMPL);
    EXPECT_EQ(Reader->Request(nullptr, 0), E_NOTIMPL);
    // Starts out non-null, so the check below proves that a refused query clears it.
    void* object = this;
    EXPECT_EQ(Reader->QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

// An owner that counts the reader's waits. On the first, another thread takes the owner's lock
// and the reader's, and the reader, taking the owner's lock back, waits a while for it: it can
// get both only if the read gave both up.
class CountingGate final : public ReadGate {
public:
    explicit CountingGate(IStreamReader* reader) : Reader(reader) {}
    // Destroying a thread that is still joinable ends the program. The thread also uses the lock
    // and the promise, so it must finish before the members go.
    ~CountingGate()
    {
        if (Other.joinable())
            Other.join();
    }
    HRESULT BeginWait(bool& outside) override
    {
        ++Begun;
        outside = Outside;
        // A thread stays joinable after its function returns, until it is joined, so only the
        // first wait starts one.
        if (Outside && !Other.joinable()) {
            Other = std::thread([this] {
                // Owner's lock first, then the reader's, the order the test uses as well; the
                // opposite order could leave the two threads waiting for each other.
                AutoLock owner(Lock);
                ReadsHeld reads(Reader);
                Took.set_value();
            });
        }
        return BeginAnswer;
    }
    HRESULT EndWait(bool) override
    {
        ++Ended;
        return EndAnswer;
    }
    // The second call comes from the reader on its way back to the owner's lock. It holds the
    // reader up for at most 5 seconds until the other thread reports having had both locks; on a
    // timeout TookBoth stays false. The exact count matters too, since a promise gives out its
    // future only once.
    CritSec& OwnerLock() override
    {
        // Asked once to give the lock up and once to take it back.
        if (Outside && ++OwnerLockCalls == 2)
            TookBoth = Took.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return Lock;
    }

    IStreamReader* Reader;
    CritSec Lock;
    std::thread Other;
    std::promise<void> Took;
    // Passed on to the reader by BeginWait. When false, the gate starts no thread and OwnerLock
    // returns at once.
    bool Outside = true;
    HRESULT BeginAnswer = S_OK, EndAnswer = S_OK;
    int Begun = 0, Ended = 0, OwnerLockCalls = 0;
    bool TookBoth = false;
};

TEST_F(FileReaderTest, AReadWaitsOutsideTheOwnersLockAndItsOwn)
{
    CountingGate gate(Reader);
    Reader->SetReadGate(&gate);
    BYTE buffer[10] = {};
    {
        AutoLock owner(gate.Lock);
        ReadsHeld reads(Reader);
        ASSERT_EQ(Reader->SyncReadHeld(20, 10, buffer), S_OK);
    }
    EXPECT_EQ(buffer[0], 20);
    EXPECT_EQ(buffer[9], 29);
    EXPECT_GE(gate.Begun, 1);
    EXPECT_EQ(gate.Ended, gate.Begun);
    EXPECT_TRUE(gate.TookBoth) << "both locks were free while the file was read";
    // The reader lives until TearDown but the gate only to the end of this test, so the reader
    // must forget it here.
    Reader->SetReadGate(nullptr);
}

TEST_F(FileReaderTest, AReadOfAnOwnerThatShutDownFails)
{
    CountingGate gate(Reader);
    gate.Outside = false;
    Reader->SetReadGate(&gate);
    BYTE buffer[10] = {};
    gate.EndAnswer = MF_E_SHUTDOWN; // shut down while the read waited: what came is not used
    EXPECT_EQ(Reader->SyncRead(0, 10, buffer), MF_E_SHUTDOWN);
    gate.BeginAnswer = MF_E_SHUTDOWN; // shut down before: no read at all
    const int ended = gate.Ended;
    EXPECT_EQ(Reader->SyncRead(0, 10, buffer), MF_E_SHUTDOWN);
    // A wait that was refused at its start is not ended either.
    EXPECT_EQ(gate.Ended, ended);
    gate.BeginAnswer = gate.EndAnswer = S_OK;
    EXPECT_EQ(Reader->SyncRead(0, 10, buffer), S_OK) << "nothing of the failed reads was kept";
    EXPECT_EQ(buffer[9], 9);
    Reader->SetReadGate(nullptr);
}

TEST(FileReaderOpenTest, SharesWithReadersWritersAndDeletion)
{
    TempFile file(Counting(16));
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A recorder that still writes the file, sharing it with readers.
    HANDLE recorder = CreateFileW(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(recorder, INVALID_HANDLE_VALUE);
    CFileReader* reader = new CFileReader;
    EXPECT_EQ(reader->Open(file.Path().c_str()), S_OK) << "a file being written is opened";
    // Sharing is checked both ways: this open also needs the reader to have shared writing when it
    // opened the file.
    HANDLE writer = CreateFileW(file.Path().c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "a writer may open the file that we read";
    HANDLE otherReader = CreateFileW(file.Path().c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(otherReader, INVALID_HANDLE_VALUE);
    // One that shares nothing with readers is still refused while we read.
    HANDLE exclusive = CreateFileW(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    reader->Release();
    // A read handle left open would make the exclusive open below fail as well.
    for (HANDLE handle : {recorder, writer, otherReader}) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    // A writer that shares nothing with readers keeps us out.
    exclusive = CreateFileW(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    reader = new CFileReader;
    EXPECT_EQ(reader->Open(file.Path().c_str()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    // A reader whose Open failed still holds its first reference.
    reader->Release();
    CloseHandle(exclusive);
}

TEST(FileReaderOpenTest, MissingFileGivesTheWin32Failure)
{
    CFileReader* reader = new CFileReader;
    TempFile file(Counting(1));
    // Built from an existing file's path, so the folder exists and only the file is missing.
    std::wstring missing = file.Path() + L".missing";
    EXPECT_EQ(reader->Open(missing.c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    reader->Release();
}

} // namespace
