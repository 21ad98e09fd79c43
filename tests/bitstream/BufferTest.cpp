#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/Buffer.h"

namespace {

template <class T>
class BufferTest : public ::testing::Test {};
using BufferTypes = ::testing::Types<CBuffer, CHeapBuffer>;
TYPED_TEST_SUITE(BufferTest, BufferTypes);

TYPED_TEST(BufferTest, ReserveGrowsToExactlyTheSizeAskedFor)
{
    TypeParam buffer;
    EXPECT_EQ(buffer.Data, nullptr);
    ASSERT_TRUE(buffer.Reserve(10));
    EXPECT_EQ(buffer.Capacity, 10);
    uint8_t* before = buffer.Data;
    ASSERT_TRUE(buffer.Reserve(10));
    EXPECT_EQ(buffer.Data, before);
    ASSERT_TRUE(buffer.Reserve(11));
    EXPECT_EQ(buffer.Capacity, 11);
    EXPECT_FALSE(buffer.Reserve(0x80000000u)) << "beyond a signed 32-bit capacity";
    EXPECT_EQ(buffer.Capacity, 11);
}

TYPED_TEST(BufferTest, AppendAssignAndExtend)
{
    TypeParam buffer;
    const uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(buffer.Append(abc, 3), S_OK);
    ASSERT_EQ(buffer.Append(abc, 2), S_OK);
    ASSERT_EQ(buffer.Size, 5u);
    EXPECT_EQ(std::memcmp(buffer.Data, "abcab", 5), 0);
    EXPECT_EQ(buffer.Capacity, 5);

    uint8_t* tail = nullptr;
    ASSERT_EQ(buffer.Extend(4, &tail), S_OK);
    EXPECT_EQ(buffer.Size, 5u);
    std::memcpy(tail, "wxyz", 4);
    buffer.Size += 4;
    EXPECT_EQ(std::memcmp(buffer.Data, "abcabwxyz", 9), 0);
    EXPECT_EQ(buffer.Extend(-1, &tail), E_INVALIDARG);

    ASSERT_EQ(buffer.Assign(nullptr, 5), S_OK);
    EXPECT_EQ(buffer.Size, 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer.Data[i], 0) << i;

    buffer.Clear();
    EXPECT_EQ(buffer.Size, 0u);
    EXPECT_NE(buffer.Data, nullptr);
    buffer.Free();
    EXPECT_EQ(buffer.Data, nullptr);
    EXPECT_EQ(buffer.Capacity, 0);
}

TYPED_TEST(BufferTest, AppendAndViewPointsAtTheWholeContents)
{
    TypeParam buffer;
    const uint8_t first[] = {1, 2};
    const uint8_t second[] = {3};
    ASSERT_EQ(buffer.Append(first, 2), S_OK);
    const uint8_t* bytes = second;
    int32_t n = 1;
    ASSERT_EQ(buffer.AppendAndView(bytes, n), S_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(bytes, buffer.Data);
    EXPECT_EQ(bytes[2], 3);
}

TYPED_TEST(BufferTest, FormatCountsTheTerminatingZero)
{
    TypeParam buffer;
    ASSERT_EQ(buffer.Format("%d", 42), S_OK);
    EXPECT_EQ(buffer.Size, 3u);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.Data), "42");
    ASSERT_EQ(buffer.Format("%s-%d", "ab", 7), S_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.Data), "ab-7");
    EXPECT_EQ(buffer.Size, 5u);
}

TYPED_TEST(BufferTest, SwapExchangesStorage)
{
    TypeParam a, b;
    const uint8_t x[] = {9, 8, 7};
    ASSERT_EQ(a.Append(x, 3), S_OK);
    ASSERT_EQ(a.Swap(&b), S_OK);
    EXPECT_EQ(a.Data, nullptr);
    EXPECT_EQ(a.Size, 0u);
    ASSERT_EQ(b.Size, 3u);
    EXPECT_EQ(b.Data[0], 9);
    EXPECT_EQ(a.Swap(nullptr), E_POINTER);
}

TEST(HeapBufferTest, LivesOnTheProcessHeapWhenAllocatedAlone)
{
    CHeapBuffer* buffer = new CHeapBuffer;
    const uint8_t x[] = {1};
    ASSERT_EQ(buffer->Append(x, 1), S_OK);
    delete buffer; // frees storage and object through the process heap; the sanitizer run checks it
}

} // namespace
