#include <gtest/gtest.h>

#include <numeric>

#include "readers/StreamReader.h"
#include "support/TestByteStream.h"

namespace {

using flvtest::TestByteStream;

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

class StreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Stream = new TestByteStream(Counting(1000));
        Reader = new StreamReader(Stream);
    }
    void TearDown() override
    {
        EXPECT_EQ(Reader->Release(), 0u);
        EXPECT_EQ(Stream->References(), 1) << "the reader gave its byte stream reference back";
        Stream->Release();
    }
    TestByteStream* Stream = nullptr;
    StreamReader* Reader = nullptr;
};

TEST_F(StreamReaderTest, ReadsAtAbsolutePositions)
{
    BYTE buffer[4] = {};
    ASSERT_EQ(Reader->SyncRead(200, 4, buffer), S_OK);
    EXPECT_EQ(buffer[0], 200);
    EXPECT_EQ(buffer[3], 203);
    ASSERT_EQ(Reader->SyncRead(10, 1, buffer), S_OK);
    EXPECT_EQ(buffer[0], 10);
}

TEST_F(StreamReaderTest, ShortReadsGiveSFalseWithTheBytesThatCame)
{
    BYTE buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_EQ(Reader->SyncRead(995, 10, buffer), S_FALSE);
    EXPECT_EQ(buffer[0], (BYTE)(995 & 0xFF));
    EXPECT_EQ(buffer[4], (BYTE)(999 & 0xFF));
    EXPECT_EQ(buffer[5], 0xEE) << "the rest of the buffer is untouched";

    EXPECT_EQ(Reader->SyncRead(1000, 1, buffer), S_FALSE) << "accepted position, no bytes";

    Stream->RefusePositionsPastEnd(E_INVALIDARG);
    EXPECT_EQ(Reader->SyncRead(1001, 1, buffer), E_INVALIDARG) << "the byte stream's own refusal";

    Stream->LimitReadsTo(3);
    EXPECT_EQ(Reader->SyncRead(0, 4, buffer), S_OK) << "a short read before the end is read again";
}

TEST_F(StreamReaderTest, PassesByteStreamFailuresUpUnchanged)
{
    BYTE buffer[4];
    Stream->FailSetPositionAt(1, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(Reader->SyncRead(0, 4, buffer), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(Stream->ReadCalls(), 0u) << "nothing is read after a failed positioning";

    Stream->FailReadAt(1, E_ABORT);
    EXPECT_EQ(Reader->SyncRead(0, 4, buffer), E_ABORT);
}

TEST_F(StreamReaderTest, LengthReportsTotalAndAvailable)
{
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(Reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);

    Stream->ReportUnknownLength(true);
    ASSERT_EQ(Reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, -1);
    EXPECT_EQ(available, -1);

    Stream->FailGetLength(E_FAIL);
    EXPECT_EQ(Reader->Length(&total, &available), E_FAIL);
    EXPECT_EQ(total, 0) << "a failing byte stream that writes nothing leaves zeros";
    EXPECT_EQ(available, 0);
}

TEST_F(StreamReaderTest, AnswersNoInterfaceAndNotImplemented)
{
    void* object = this;
    EXPECT_EQ(Reader->QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IMemAllocator* actual = reinterpret_cast<IMemAllocator*>(this);
    EXPECT_EQ(Reader->RequestAllocator(nullptr, nullptr, &actual), E_NOTIMPL);
    EXPECT_EQ(actual, reinterpret_cast<IMemAllocator*>(this)) << "arguments untouched";
    EXPECT_EQ(Reader->Request(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(Reader->WaitForNext(0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(Reader->SyncReadAligned(nullptr), E_NOTIMPL);
    EXPECT_EQ(Reader->EndFlush(), E_NOTIMPL);
    EXPECT_EQ(Reader->AddRef(), 2u);
    EXPECT_EQ(Reader->Release(), 1u);
}

TEST_F(StreamReaderTest, FlushSeekAndSetPointerGoToTheByteStream)
{
    Stream->SetFlushResult(S_FALSE);
    EXPECT_EQ(Reader->BeginFlush(), S_FALSE);
    EXPECT_EQ(Stream->FlushCalls(), 1u);

    QWORD moved = 0;
    ASSERT_EQ(Reader->Seek(msoBegin, 100, 0, &moved), S_OK);
    ASSERT_EQ(Reader->Seek(msoCurrent, 5, 0, &moved), S_OK);
    EXPECT_EQ(moved, 105u);
    LONGLONG pointer = 0;
    ASSERT_EQ(Reader->SetPointer(-5, msoCurrent, &pointer), S_OK);
    EXPECT_EQ(pointer, 100);
}

TEST(StreamReaderWithoutByteStreamTest, AnswersNoInterface)
{
    StreamReader* reader = new StreamReader(nullptr);
    BYTE buffer[1];
    LONGLONG total = 5, available = 5;
    QWORD moved;
    EXPECT_EQ(reader->SyncRead(0, 1, buffer), E_NOINTERFACE);
    EXPECT_EQ(reader->Length(&total, &available), E_NOINTERFACE);
    EXPECT_EQ(total, 5) << "nothing written";
    EXPECT_EQ(reader->Flush(), E_NOINTERFACE);
    EXPECT_EQ(reader->Seek(msoBegin, 0, 0, &moved), E_NOINTERFACE);
    EXPECT_EQ(reader->SetPointer(0, 0, &total), E_NOINTERFACE);
    EXPECT_EQ(reader->Release(), 0u);
}

} // namespace
