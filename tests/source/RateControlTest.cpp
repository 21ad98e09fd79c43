#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;

Clip Small()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 5);
    return MakeClip(plan);
}

TEST(RateControlTest, SetRateAcceptsTheFixedForwardRatesAndAnnouncesThem)
{
    Playback playback(Small().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    IMFRateControl* control = nullptr;
    ASSERT_EQ(playback.Opened.Source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&control)), S_OK);
    const struct {
        BOOL Thin;
        float Rate;
        HRESULT Expected;
    } cases[] = {
        {FALSE, 2.0f, S_OK},
        {FALSE, 1.5f, MF_E_UNSUPPORTED_RATE},
        {FALSE, -1.0f, MF_E_REVERSE_UNSUPPORTED},
        {TRUE, 0.5f, S_OK}, // thinning is ignored by SetRate
        {FALSE, 0.0f, S_OK},
        {FALSE, 0.25f, S_OK},
        {FALSE, 3.0f, S_OK},
        {FALSE, 4.0f, MF_E_UNSUPPORTED_RATE},
    };
    float current = 1.0f;
    size_t accepted = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(control->SetRate(c.Thin, c.Rate), c.Expected) << c.Rate;
        if (c.Expected == S_OK) {
            current = c.Rate;
            ++accepted;
        }
        float rate = -7;
        BOOL thin = 7;
        ASSERT_EQ(control->GetRate(&thin, &rate), S_OK);
        EXPECT_EQ(rate, current) << c.Rate;
        EXPECT_EQ(thin, 7) << "the thinning out-pointer is not written";
    }
    size_t seen = 0;
    ASSERT_TRUE(playback.Player->WaitForEvent(
        [&](const flvsource::EventRecord& e) { return (seen += e.Type == MESourceRateChanged) == accepted; },
        EventTimeoutMs));
    std::vector<flvsource::EventRecord> events = playback.Player->Events();
    ASSERT_EQ(events.size(), accepted);
    EXPECT_EQ(events[0].ValueType, VT_R4);
    EXPECT_EQ(events[0].Value, 2000) << "2.0 as VT_R4";
    control->Release();
}

TEST(RateControlTest, RateSupportAndTheService)
{
    OpenedSource opened(Small().Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFGetService* service = nullptr;
    ASSERT_EQ(opened.Source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service)), S_OK);
    IMFRateSupport* support = nullptr;
    ASSERT_EQ(service->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(&support)),
              S_OK);
    IMFRateControl* control = nullptr;
    EXPECT_EQ(service->GetService(MFMediaType_Video, IID_IMFRateControl, reinterpret_cast<void**>(&control)),
              MF_E_UNSUPPORTED_SERVICE);

    float rate = -1;
    EXPECT_EQ(support->GetFastestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_EQ(rate, 3.0f);
    EXPECT_EQ(support->GetSlowestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_EQ(rate, 0.0f);
    EXPECT_EQ(support->GetSlowestRate(MFRATE_REVERSE, FALSE, &rate), MF_E_REVERSE_UNSUPPORTED);
    EXPECT_EQ(support->GetFastestRate(MFRATE_REVERSE, TRUE, &rate), MF_E_THINNING_UNSUPPORTED);
    EXPECT_EQ(support->GetSlowestRate(MFRATE_FORWARD, TRUE, &rate), MF_E_THINNING_UNSUPPORTED);
    float nearest = -5;
    EXPECT_EQ(support->IsRateSupported(FALSE, 0.25f, &nearest), S_OK);
    EXPECT_EQ(support->IsRateSupported(FALSE, 4.0f, &nearest), MF_E_UNSUPPORTED_RATE);
    EXPECT_EQ(support->IsRateSupported(TRUE, 0.5f, &nearest), MF_E_THINNING_UNSUPPORTED);
    EXPECT_EQ(support->IsRateSupported(FALSE, -1.0f, &nearest), MF_E_REVERSE_UNSUPPORTED);
    EXPECT_EQ(nearest, -5) << "never written";

    // Every interface of the source answers for the others.
    IMFMediaSource* asSource = nullptr;
    ASSERT_EQ(support->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&asSource)), S_OK);
    EXPECT_EQ(asSource, static_cast<IMFMediaSource*>(opened.Source));
    void* none = &rate;
    EXPECT_EQ(asSource->QueryInterface(IID_IMFMediaStream, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    asSource->Release();
    support->Release();
    service->Release();
}

} // namespace
