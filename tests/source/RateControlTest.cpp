/*
 * Checks how a media source answers for its playback rates: the limits in each direction, the
 * verdict on a single rate, and the changes it accepts while stopped, running, paused and shut
 * down. RateService fetches a rate interface through IMFGetService, and the tests release it. The
 * table tests only put questions to opened sources, so their cases share two of them. RunSteps
 * changes the rate of a live Playback and compares GetRate and the events with the steps; each
 * call starts from the rate the last one left.
 */
#include "stream/PlaybackHarness.h"

#include <cmath>

namespace {

using namespace flvtest;

Clip Small()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 5);
    plan.AudioTimes = EveryMs(0, 40, 5);
    return MakeClip(plan);
}

Clip AudioOnly()
{
    ClipPlan plan;
    plan.AudioTimes = EveryMs(0, 40, 5);
    // Audio without video in the file header, to match the tags: the cases that refuse thinning
    // depend on it.
    plan.TypeFlags = 0x04;
    return MakeClip(plan);
}

// Returns the rate interface with a reference the caller must release; the service it came through
// is dropped here. Interface and iid have to name the same interface, because the cast to void**
// hides a mismatch from the compiler.
template <typename Interface>
Interface* RateService(IMFMediaSource* source, REFIID iid)
{
    IMFGetService* service = nullptr;
    EXPECT_EQ(source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service)), S_OK);
    Interface* result = nullptr;
    EXPECT_EQ(service->GetService(MF_RATE_CONTROL_SERVICE, iid, reinterpret_cast<void**>(&result)), S_OK);
    service->Release();
    return result;
}

TEST(RateControlTest, SlowestAndFastestRatesPerDirectionAndThinning)
{
    OpenedSource withVideo(Small().Image());
    OpenedSource audioOnly(AudioOnly().Image());
    ASSERT_EQ(withVideo.OpenResult, S_OK);
    ASSERT_EQ(audioOnly.OpenResult, S_OK);
    const struct {
        const char* Label;
        bool Video;
        MFRATE_DIRECTION Direction;
        BOOL Thin;
        HRESULT Expected;
        float Slowest, Fastest;
    } cases[] = {
        {"forward", true, MFRATE_FORWARD, FALSE, S_OK, 0.0f, 8.0f},
        {"forward thinned", true, MFRATE_FORWARD, TRUE, S_OK, 0.0f, 128.0f},
        {"reverse", true, MFRATE_REVERSE, FALSE, MF_E_REVERSE_UNSUPPORTED, 0, 0},
        {"reverse thinned", true, MFRATE_REVERSE, TRUE, S_OK, 0.0f, -128.0f},
        {"audio forward", false, MFRATE_FORWARD, FALSE, S_OK, 0.0f, 8.0f},
        {"audio forward thinned", false, MFRATE_FORWARD, TRUE, MF_E_THINNING_UNSUPPORTED, 0, 0},
        {"audio reverse", false, MFRATE_REVERSE, FALSE, MF_E_REVERSE_UNSUPPORTED, 0, 0},
        {"audio reverse thinned", false, MFRATE_REVERSE, TRUE, MF_E_THINNING_UNSUPPORTED, 0, 0},
    };
    for (const auto& c : cases) {
        IMFRateSupport* support =
            RateService<IMFRateSupport>(c.Video ? withVideo.Source : audioOnly.Source, IID_IMFRateSupport);
        // -99 lies outside every range in the table, so a value still at -99 shows that the call
        // did not write it.
        float slowest = -99, fastest = -99;
        EXPECT_EQ(support->GetSlowestRate(c.Direction, c.Thin, &slowest), c.Expected) << c.Label;
        EXPECT_EQ(support->GetFastestRate(c.Direction, c.Thin, &fastest), c.Expected) << c.Label;
        if (c.Expected == S_OK) {
            EXPECT_EQ(slowest, c.Slowest) << c.Label;
            EXPECT_EQ(fastest, c.Fastest) << c.Label;
        } else {
            EXPECT_EQ(slowest, -99) << c.Label << ": not written on a refusal";
            EXPECT_EQ(fastest, -99) << c.Label;
        }
        // A null pointer wins over a refusal: plain reverse gives E_POINTER here, not
        // MF_E_REVERSE_UNSUPPORTED, so the pointer has to be checked first.
        EXPECT_EQ(support->GetFastestRate(c.Direction, c.Thin, nullptr), E_POINTER) << c.Label;
        support->Release();
    }
}

TEST(RateControlTest, IsRateSupportedAnswersWithTheNearestSupportedRate)
{
    OpenedSource withVideo(Small().Image());
    OpenedSource audioOnly(AudioOnly().Image());
    ASSERT_EQ(withVideo.OpenResult, S_OK);
    ASSERT_EQ(audioOnly.OpenResult, S_OK);
    // NaN compares false with every number, so a range check such as rate > fastest would let it
    // through. The table wants it refused, with the normal rate as the nearest.
    const float nan = std::nanf("");
    const struct {
        bool Video;
        BOOL Thin;
        float Rate;
        HRESULT Expected;
        // Written on a refusal too, unlike the limits above. An unthinned -200 gets 0, the closest
        // rate that plays without thinning, and a thinned 50 on the audio file gets 8.
        float Nearest;
    } cases[] = {
        // Any forward rate up to the fastest, without thinning.
        {true, FALSE, 1.0f, S_OK, 1.0f},
        {true, FALSE, 0.0f, S_OK, 0.0f},
        {true, FALSE, 0.25f, S_OK, 0.25f},
        {true, FALSE, 0.1f, S_OK, 0.1f},
        {true, FALSE, 1.25f, S_OK, 1.25f},
        {true, FALSE, 1.5f, S_OK, 1.5f},
        {true, FALSE, 1.75f, S_OK, 1.75f},
        {true, FALSE, 8.0f, S_OK, 8.0f},
        {true, FALSE, 8.5f, MF_E_UNSUPPORTED_RATE, 8.0f},
        {true, FALSE, 1000.0f, MF_E_UNSUPPORTED_RATE, 8.0f},
        // Reverse only thinned.
        {true, FALSE, -1.0f, MF_E_REVERSE_UNSUPPORTED, 0.0f},
        {true, FALSE, -200.0f, MF_E_REVERSE_UNSUPPORTED, 0.0f},
        {true, TRUE, -1.0f, S_OK, -1.0f},
        {true, TRUE, -128.0f, S_OK, -128.0f},
        {true, TRUE, -129.0f, MF_E_UNSUPPORTED_RATE, -128.0f},
        // Thinned forward, faster.
        {true, TRUE, 0.0f, S_OK, 0.0f},
        {true, TRUE, 16.0f, S_OK, 16.0f},
        {true, TRUE, 128.0f, S_OK, 128.0f},
        {true, TRUE, 300.0f, MF_E_UNSUPPORTED_RATE, 128.0f},
        // Nothing to thin in a file without video: the nearest plays without thinning.
        {false, TRUE, 2.0f, MF_E_THINNING_UNSUPPORTED, 2.0f},
        {false, TRUE, 50.0f, MF_E_THINNING_UNSUPPORTED, 8.0f},
        {false, TRUE, -2.0f, MF_E_THINNING_UNSUPPORTED, 0.0f},
        {false, FALSE, 3.0f, S_OK, 3.0f},
        {true, FALSE, nan, MF_E_UNSUPPORTED_RATE, 1.0f},
        {true, TRUE, nan, MF_E_UNSUPPORTED_RATE, 1.0f},
    };
    for (const auto& c : cases) {
        IMFRateSupport* support =
            RateService<IMFRateSupport>(c.Video ? withVideo.Source : audioOnly.Source, IID_IMFRateSupport);
        float nearest = -99;
        const std::string label = std::to_string(c.Rate) + (c.Thin ? " thinned" : "") + (c.Video ? "" : " audio");
        EXPECT_EQ(support->IsRateSupported(c.Thin, c.Rate, &nearest), c.Expected) << label;
        EXPECT_EQ(nearest, c.Nearest) << label;
        EXPECT_EQ(support->IsRateSupported(c.Thin, c.Rate, nullptr), c.Expected) << label << ": the nearest is optional";
        support->Release();
    }
}

// One SetRate call and its result. The rate expected afterwards needs no field: it is Rate when
// the call is accepted, and whatever GetRate gave before the call when it is refused.
struct RateStep {
    BOOL Thin;
    float Rate;
    HRESULT Expected;
};

// Sets the rates in turn; each accepted one is announced, and GetRate reports it with its thinning.
void RunSteps(Playback& playback, const char* state, std::initializer_list<RateStep> steps)
{
    IMFRateControl* control = RateService<IMFRateControl>(playback.Opened.Source, IID_IMFRateControl);
    // Taken before the first SetRate, so that the wait below skips the rate events of earlier
    // RunSteps calls but misses none of this one.
    const size_t from = playback.Player->EventCount();
    size_t accepted = 0;
    std::vector<int64_t> announced;
    for (const RateStep& step : steps) {
        float before = 0;
        BOOL thinBefore = FALSE;
        ASSERT_EQ(control->GetRate(&thinBefore, &before), S_OK);
        const std::string label = std::string(state) + ": " + std::to_string(before) + (thinBefore ? " thinned" : "") +
                                  " to " + std::to_string(step.Rate) + (step.Thin ? " thinned" : "");
        EXPECT_EQ(control->SetRate(step.Thin, step.Rate), step.Expected) << label;
        float rate = -99;
        // Neither TRUE nor FALSE, so a GetRate that leaves the flag unwritten fails the
        // comparison.
        BOOL thin = 7;
        ASSERT_EQ(control->GetRate(&thin, &rate), S_OK);
        if (step.Expected == S_OK) {
            ++accepted;
            // Events are compared in thousandths: 1.25 becomes 1250 and -2 becomes -2000. The cast
            // truncates, which loses nothing for the quarter steps used here.
            announced.push_back((int64_t)(step.Rate * 1000));
            EXPECT_EQ(rate, step.Rate) << label;
            EXPECT_EQ(thin, step.Thin) << label;
        } else {
            EXPECT_EQ(rate, before) << label << ": a refused rate changes nothing";
            EXPECT_EQ(thin, thinBefore) << label;
        }
    }
    size_t seen = 0;
    // The predicate keeps a running count and is true once it has met as many rate changes as
    // steps were accepted, so it relies on being shown each event once.
    ASSERT_TRUE(playback.Player->WaitForEvent(
        [&](const flvsource::EventRecord& e) { return (seen += e.Type == MESourceRateChanged) == accepted; },
        EventTimeoutMs, from));
    std::vector<int64_t> values;
    for (const flvsource::EventRecord& e : playback.Player->Events()) {
        if (e.Type == MESourceRateChanged && e.StreamId < 0) {
            EXPECT_EQ(e.ValueType, VT_R4);
            values.push_back(e.Value);
        }
    }
    // Guards the erase below: with fewer values than announced rates, its end would lie before
    // begin().
    ASSERT_GE(values.size(), announced.size());
    // Events() goes back to the start of the playback, so only the newest values are kept. After
    // six accepted steps while stopped and three while running there are nine, and the first six
    // go.
    values.erase(values.begin(), values.end() - (ptrdiff_t)announced.size());
    EXPECT_EQ(values, announced) << state;
    control->Release();
}

// Takes one playback through its states in a fixed order. The first block has to end at a forward
// rate, 1.0, because the running block then expects reverse to be refused as a change of
// direction. The -2 refused while paused is accepted again after Stop.
TEST(RateControlTest, SetRateKeepsToTheTransitionsOfEachState)
{
    Playback playback(Small().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    const float nan = std::nanf("");
    // Stopped: every direction may follow any other.
    RunSteps(playback, "stopped",
             {{FALSE, 2.0f, S_OK},
              {FALSE, 1.5f, S_OK},
              {FALSE, -1.0f, MF_E_REVERSE_UNSUPPORTED},
              {TRUE, -2.0f, S_OK},
              {FALSE, 0.0f, S_OK},
              {TRUE, 64.0f, S_OK},
              {FALSE, 9.0f, MF_E_UNSUPPORTED_RATE},
              {FALSE, nan, MF_E_UNSUPPORTED_RATE},
              {FALSE, 1.0f, S_OK}});

    size_t from = playback.Player->EventCount();
    ASSERT_EQ(playback.Player->StartAt(0), S_OK);
    // Start completes asynchronously. Without this wait the next steps could still meet the rules
    // of the stopped state, which accept 0 and reverse.
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStarted, EventTimeoutMs, from));
    // Running: any forward rate, with or without thinning, but no change of direction.
    RunSteps(playback, "running",
             {{FALSE, 1.25f, S_OK},
              {TRUE, 4.0f, S_OK},
              {FALSE, 0.0f, MF_E_UNSUPPORTED_RATE_TRANSITION},
              {TRUE, -2.0f, MF_E_UNSUPPORTED_RATE_TRANSITION},
              {FALSE, 1.0f, S_OK}});

    from = playback.Player->EventCount();
    ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MESourcePaused, EventTimeoutMs, from));
    // Paused: forward and scrubbing may take turns; reverse needs a stop.
    RunSteps(playback, "paused",
             {{FALSE, 0.0f, S_OK},
              {TRUE, -2.0f, MF_E_UNSUPPORTED_RATE_TRANSITION},
              {FALSE, 2.0f, S_OK},
              {TRUE, -1.0f, MF_E_UNSUPPORTED_RATE_TRANSITION}});

    from = playback.Player->EventCount();
    ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    RunSteps(playback, "stopped again", {{TRUE, -2.0f, S_OK}, {FALSE, 1.0f, S_OK}});

    playback.Opened.Source->Shutdown();
    // The service can still be reached after Shutdown. SetRate is refused, but GetRate goes on
    // reporting 1.0, the last rate accepted before it; its thinning pointer may be null, its rate
    // pointer may not.
    IMFRateControl* control = RateService<IMFRateControl>(playback.Opened.Source, IID_IMFRateControl);
    EXPECT_EQ(control->SetRate(FALSE, 2.0f), MF_E_SHUTDOWN);
    float rate = 0;
    EXPECT_EQ(control->GetRate(nullptr, &rate), S_OK);
    EXPECT_EQ(rate, 1.0f) << "a rate refused after the shutdown is not kept";
    EXPECT_EQ(control->GetRate(nullptr, nullptr), E_POINTER);
    control->Release();
}

TEST(RateControlTest, TheServiceAnswersForRateControlOnly)
{
    OpenedSource opened(Small().Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFGetService* service = nullptr;
    ASSERT_EQ(opened.Source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service)), S_OK);
    IMFRateSupport* support = nullptr;
    ASSERT_EQ(service->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(&support)),
              S_OK);
    IMFRateControl* control = nullptr;
    // The interface is one the source has, but the GUID names no service of it, so the service id
    // alone decides the refusal. No reference comes back, and control is not released.
    EXPECT_EQ(service->GetService(MFMediaType_Video, IID_IMFRateControl, reinterpret_cast<void**>(&control)),
              MF_E_UNSUPPORTED_SERVICE);

    // Every interface of the source answers for the others.
    IMFMediaSource* asSource = nullptr;
    ASSERT_EQ(support->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&asSource)), S_OK);
    EXPECT_EQ(asSource, static_cast<IMFMediaSource*>(opened.Source));
    float rate = 0;
    // Starts non-null, so the check below proves that a failed QueryInterface clears the pointer,
    // as COM requires.
    void* none = &rate;
    EXPECT_EQ(asSource->QueryInterface(IID_IMFMediaStream, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    asSource->Release();
    support->Release();
    service->Release();
}

} // namespace
