// A play that a pause and resume or a rate change interrupts, as a media session makes them while
// the streams run ahead of it: the decoder behind must get what an uninterrupted play gives it.
#include "stream/PlaybackHarness.h"

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

enum class Interruption { PauseAndResume, Rate };

struct InterruptionCase {
    const char* Label;
    Interruption What;
    float Rate;
    uint64_t AfterVideoSamples;
};

// The sample fields a decoder acts on; the token and the order between the streams do not matter.
void ExpectSameSamples(const std::vector<SampleRecord>& played, const std::vector<SampleRecord>& expected,
                       const std::string& label)
{
    ASSERT_EQ(played.size(), expected.size()) << label;
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].Time, expected[i].Time) << label << " " << i;
        EXPECT_EQ(played[i].DecodeTime, expected[i].DecodeTime) << label << " " << i;
        EXPECT_EQ(played[i].Duration, expected[i].Duration) << label << " " << i;
        EXPECT_EQ(played[i].CleanPoint, expected[i].CleanPoint) << label << " " << i;
        EXPECT_EQ(played[i].Discontinuity, expected[i].Discontinuity) << label << " " << i;
        EXPECT_EQ(played[i].Bytes, expected[i].Bytes) << label << " " << i;
    }
}

bool HasEnded(flvsource::SourcePlayer& player, uint32_t id) { return player.CountOf(MEEndOfStream, (int32_t)id) > 0; }

// Asks a stream that has not ended for one sample, as a pipeline does, and waits for the sample
// or the stream's end.
void NextSample(flvsource::SourcePlayer& player, uint32_t id, const std::string& label)
{
    const size_t from = player.EventCount();
    if (HasEnded(player, id))
        return;
    EXPECT_EQ(player.RequestSample(id), S_OK) << label;
    EXPECT_TRUE(player.WaitForEvent(
        [&](const flvsource::EventRecord& e) {
            return e.StreamId == (int32_t)id && (e.Type == MEMediaSample || e.Type == MEEndOfStream);
        },
        EventTimeoutMs, from))
        << label << ": stream " << id;
}

HRESULT SetRate(IMFMediaSource* source, float rate)
{
    IMFGetService* service = nullptr;
    IMFRateControl* control = nullptr;
    HRESULT hr = source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service));
    if (SUCCEEDED(hr)) {
        hr = service->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(&control));
        service->Release();
    }
    if (SUCCEEDED(hr)) {
        hr = control->SetRate(FALSE, rate);
        control->Release();
    }
    return hr;
}

TEST(InterruptedPlaybackTest, APauseAndResumeOrARateChangeDeliversWhatAnUninterruptedPlayDelivers)
{
    const Bytes image = ReadTestData("h264_aac.flv");
    ASSERT_FALSE(image.empty());
    for (DWORD typeIndex : {DWORD(0), flvsource::FlvFramingTypeIndex}) {
        Playback whole(image, true, false, typeIndex);
        ASSERT_EQ(whole.Opened.OpenResult, S_OK);
        ASSERT_TRUE(whole.PlayToEnd());
        const std::vector<SampleRecord> video = whole.Player->SamplesOf(0);
        const std::vector<SampleRecord> audio = whole.Player->SamplesOf(1);
        ASSERT_GT(video.size(), 20u);

        const InterruptionCase cases[] = {
            {"pause after 1", Interruption::PauseAndResume, 1.0f, 1},
            {"pause after 12", Interruption::PauseAndResume, 1.0f, 12},
            {"rate 2 after 12", Interruption::Rate, 2.0f, 12},
            {"rate 0.5 after 12", Interruption::Rate, 0.5f, 12},
        };
        for (const InterruptionCase& c : cases) {
            const std::string label = std::string(c.Label) + (typeIndex == 0 ? ", start codes" : ", FLV framing");
            // The streams are driven one request at a time, so that the interruption comes where it is asked.
            Playback playback(image, false, false, typeIndex);
            ASSERT_EQ(playback.Opened.OpenResult, S_OK) << label;
            flvsource::SourcePlayer& player = *playback.Player;
            ASSERT_EQ(player.StartFromCurrent(), S_OK) << label;
            for (int32_t id : {0, 1})
                ASSERT_TRUE(player.WaitForType(MEStreamStarted, EventTimeoutMs, 0, id)) << label;
            bool interrupted = false;
            while (!HasEnded(player, 0) || !HasEnded(player, 1)) {
                NextSample(player, 0, label);
                NextSample(player, 1, label);
                if (interrupted || player.SampleCount(0) < c.AfterVideoSamples)
                    continue;
                interrupted = true;
                size_t from = player.EventCount();
                if (c.What == Interruption::Rate) {
                    ASSERT_EQ(SetRate(playback.Opened.Source, c.Rate), S_OK) << label;
                    ASSERT_TRUE(player.WaitForType(MESourceRateChanged, EventTimeoutMs, from)) << label;
                    continue;
                }
                ASSERT_EQ(playback.Opened.Source->Pause(), S_OK) << label;
                ASSERT_TRUE(player.WaitForType(MESourcePaused, EventTimeoutMs, from)) << label;
                // Requests the session makes while paused are answered after the resume.
                ASSERT_EQ(player.RequestSample(0), S_OK) << label;
                ASSERT_EQ(player.RequestSample(1), S_OK) << label;
                from = player.EventCount();
                ASSERT_EQ(player.StartFromCurrent(), S_OK) << label;
                for (int32_t id : {0, 1})
                    ASSERT_TRUE(player.WaitForType(MEMediaSample, EventTimeoutMs, from, id)) << label;
            }
            EXPECT_TRUE(interrupted) << label;
            ASSERT_TRUE(player.WaitForType(MEEndOfPresentation, EventTimeoutMs)) << label;
            EXPECT_EQ(player.CountOf(MEError), 0u) << label;
            ExpectSameSamples(player.SamplesOf(0), video, label + ", video");
            ExpectSameSamples(player.SamplesOf(1), audio, label + ", audio");
        }
    }
}

} // namespace
