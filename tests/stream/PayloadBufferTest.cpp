/*
 * Checks a media buffer from both of its sides: the builder fills it through Data and SetLength,
 * and the pipeline reads it through IMFMediaBuffer's Lock, Unlock and length calls. One test
 * covers contents, alignment and refused arguments over several sizes, one covers interface
 * queries and the reference count, and one has threads lock the same buffer at once. Reference
 * counts returned by Release and the process's live object count show whether a buffer is really
 * gone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "stream/PayloadBuffer.h"
#include "support/BaseObject.h"

namespace {

using MediaFoundationSamples::BaseObject;

// The caller owns the one reference and must release it. A failed Create is only recorded here, so
// each test asserts on the pointer before using it.
PayloadBuffer* Made(DWORD size)
{
    PayloadBuffer* buffer = nullptr;
    EXPECT_EQ(PayloadBuffer::Create(size, &buffer), S_OK);
    return buffer;
}

TEST(PayloadBufferTest, WhatTheBuilderWritesIsWhatALockShowsWithinItsLengths)
{
    // Covers an empty buffer and sizes that are no multiple of 16. The byte pattern i * 7 + 1, cut
    // to 8 bits, repeats only after 256 bytes, so shifted contents would show.
    for (DWORD size : {0u, 1u, 15u, 17u, 4096u, 100003u}) {
        SCOPED_TRACE(size);
        PayloadBuffer* buffer = Made(size);
        ASSERT_NE(buffer, nullptr);
        ASSERT_NE(buffer->Data(), nullptr);
        EXPECT_EQ((uintptr_t)buffer->Data() % 16, 0u) << "aligned as the platform's buffers are";
        for (DWORD i = 0; i < size; ++i)
            buffer->Data()[i] = (BYTE)(i * 7 + 1);
        EXPECT_EQ(buffer->SetLength(size), S_OK);
        EXPECT_EQ(buffer->SetCurrentLength(size + 1), E_INVALIDARG);

        IMFMediaBuffer* media = buffer;
        BYTE* data = nullptr;
        // 99 matches none of the sizes, so an output that Lock leaves unwritten fails the
        // comparisons below.
        DWORD max = 99, current = 99;
        ASSERT_EQ(media->Lock(&data, &max, &current), S_OK);
        EXPECT_EQ(data, buffer->Data());
        EXPECT_EQ(max, size);
        EXPECT_EQ(current, size) << "a length past the size leaves the length as it was";
        bool same = true;
        for (DWORD i = 0; i < size; ++i)
            same = same && data[i] == (BYTE)(i * 7 + 1);
        EXPECT_TRUE(same);
        EXPECT_EQ(media->Unlock(), S_OK);
        EXPECT_EQ(media->Unlock(), E_INVALIDARG) << "an Unlock without its Lock";
        EXPECT_EQ(media->Lock(nullptr, nullptr, nullptr), E_INVALIDARG);

        // For size 0, size - 1 would wrap to 0xFFFFFFFF, so the length stays 0.
        if (size > 0)
            EXPECT_EQ(media->SetCurrentLength(size - 1), S_OK);
        DWORD length = 99;
        EXPECT_EQ(media->GetCurrentLength(&length), S_OK);
        EXPECT_EQ(length, size > 0 ? size - 1 : 0);
        EXPECT_EQ(media->GetMaxLength(&length), S_OK);
        EXPECT_EQ(length, size);
        EXPECT_EQ(media->GetCurrentLength(nullptr), E_INVALIDARG);
        EXPECT_EQ(media->GetMaxLength(nullptr), E_INVALIDARG);
        // A count of 0 shows that neither the locks nor the refused calls kept a reference.
        EXPECT_EQ(media->Release(), 0u);
    }
}

TEST(PayloadBufferTest, AnswersItsInterfacesAndKeepsTheModuleLoadedWhileAnyoneHoldsIt)
{
    const LONG before = BaseObject::LiveObjectCount();
    PayloadBuffer* buffer = Made(8);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(BaseObject::LiveObjectCount(), before + 1);

    void* asked = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IMFMediaBuffer, &asked), S_OK);
    EXPECT_EQ(asked, static_cast<IMFMediaBuffer*>(buffer));
    // Each successful query adds a reference; keeping one would upset the count of 1 expected
    // further down.
    static_cast<IMFMediaBuffer*>(asked)->Release();
    ASSERT_EQ(buffer->QueryInterface(IID_IUnknown, &asked), S_OK);
    EXPECT_EQ(asked, static_cast<IUnknown*>(static_cast<IMFMediaBuffer*>(buffer)));
    static_cast<IUnknown*>(asked)->Release();
    // Starts non-null to prove that a refused query clears the pointer.
    asked = buffer;
    EXPECT_EQ(buffer->QueryInterface(IID_IMFSample, &asked), E_NOINTERFACE);
    EXPECT_EQ(asked, nullptr);
    EXPECT_EQ(buffer->QueryInterface(IID_IMFMediaBuffer, nullptr), E_POINTER);

    // Inside a sample, the sample's reference keeps it (and the module) after the builder's goes.
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer), S_OK);
    // Create gives one reference and AddBuffer a second, so 1 remains, the sample's.
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(BaseObject::LiveObjectCount(), before + 1);
    sample->Release();
    EXPECT_EQ(BaseObject::LiveObjectCount(), before);
}

TEST(PayloadBufferTest, LocksFromSeveralThreadsBalance)
{
    PayloadBuffer* buffer = Made(64);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetLength(64), S_OK);
    constexpr int Threads = 4, Rounds = 20000;
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read after the joins.
    std::vector<int> failures(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            IMFMediaBuffer* media = buffer;
            media->AddRef();
            for (int i = 0; i < Rounds; ++i) {
                BYTE* data = nullptr;
                DWORD current = 0;
                if (FAILED(media->Lock(&data, nullptr, &current)) || data != buffer->Data() || current != 64)
                    ++failures[t];
                if (FAILED(media->Unlock()))
                    ++failures[t];
            }
            media->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(failures[t], 0);
    // After 80,000 pairs a lost Unlock would leave the buffer locked and let this extra one
    // succeed.
    EXPECT_EQ(static_cast<IMFMediaBuffer*>(buffer)->Unlock(), E_INVALIDARG) << "every Lock was undone";
    EXPECT_EQ(buffer->Release(), 0u);
}

} // namespace
