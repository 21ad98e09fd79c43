// A source opened over a fixture and played by a pipeline stand-in that answers every sample
// with a new request.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "SourcePlayer.h"
#include "source/SourceFixtures.h"

namespace flvtest {

constexpr uint32_t EventTimeoutMs = 20000;

struct Playback {
    explicit Playback(const Bytes& image, bool freeRunning = true, bool fullScan = false,
                      DWORD typeIndex = flvsource::FlvFramingTypeIndex)
        : Opened(image, nullptr, fullScan, typeIndex)
    {
        if (Opened.OpenResult == S_OK) {
            Player = std::make_unique<flvsource::SourcePlayer>(Opened.Source);
            Player->SetFreeRunning(freeRunning);
        }
    }
    ~Playback()
    {
        if (Player)
            Opened.Source->Shutdown();
        Player.reset();
    }

    // Starts at a position (or from the current one), and waits for the end of the presentation.
    bool PlayToEnd(int64_t position = -1)
    {
        size_t from = Player->EventCount();
        HRESULT hr = position < 0 ? Player->StartFromCurrent() : Player->StartAt(position);
        EXPECT_EQ(hr, S_OK);
        if (!Player->WaitForType(MEEndOfPresentation, EventTimeoutMs, from))
            return false;
        // Each queue's events reach the transcript on their own: wait for every stream's end too.
        for (uint32_t id : {0u, 1u}) {
            if (Player->Stream(id) && !Player->WaitForType(MEEndOfStream, EventTimeoutMs, from, (int32_t)id))
                return false;
        }
        return true;
    }

    OpenedSource Opened;
    std::unique_ptr<flvsource::SourcePlayer> Player;
};

// Every sample of a whole play from the current position, the video's then the audio's, with no
// error on the way; the source is shut down after.
inline std::vector<flvsource::SampleRecord> PlayWholeSource(IMFMediaSource* source)
{
    flvsource::SourcePlayer player(source);
    EXPECT_EQ(player.StartFromCurrent(), S_OK);
    EXPECT_TRUE(player.WaitForType(MEEndOfPresentation, EventTimeoutMs));
    for (int32_t id : {0, 1})
        EXPECT_TRUE(player.WaitForType(MEEndOfStream, EventTimeoutMs, 0, id)) << id;
    EXPECT_EQ(player.CountOf(MEError), 0u);
    std::vector<flvsource::SampleRecord> samples = player.SamplesOf(0), audio = player.SamplesOf(1);
    samples.insert(samples.end(), audio.begin(), audio.end());
    source->Shutdown();
    return samples;
}

// The payload of a tag as a sample must carry it: the tag's bytes after `prefix` bytes.
inline Bytes PayloadAfter(const Bytes& image, const WrittenTag& tag, uint32_t prefix)
{
    return Bytes(image.begin() + tag.payloadOffset + prefix, image.begin() + tag.payloadOffset + tag.dataSize);
}

} // namespace flvtest
