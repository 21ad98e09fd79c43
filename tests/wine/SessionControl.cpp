#include "SessionControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mferror.h>

namespace {

HRESULT StartAt(IMFMediaSession* session, double seconds)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    if (seconds >= 0) {
        position.vt = VT_I8;
        position.hVal.QuadPart = (LONGLONG)(seconds * 10000000.0 + 0.5);
    }
    return session->Start(&GUID_NULL, &position);
}

HRESULT RateControl(IMFMediaSession* session, IMFRateControl** control)
{
    return MFGetService(session, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(control));
}

} // namespace

bool SessionControl::Parse(int argc, char** argv, int& i)
{
    const char* option = argv[i];
    auto value = [&](int k) { return i + k < argc ? argv[i + k] : nullptr; };
    if (std::strcmp(option, "--clock") == 0) {
        FollowClock = true;
    } else if (std::strcmp(option, "--start") == 0 && value(1)) {
        StartSeconds = std::atof(value(1));
        i += 1;
    } else if (std::strcmp(option, "--seek-after") == 0 && value(1) && value(2)) {
        What = Request::Seek;
        AfterPictures = std::atol(value(1));
        SeekSeconds = std::atof(value(2));
        i += 2;
    } else if ((std::strcmp(option, "--pause-seek-after") == 0 || std::strcmp(option, "--stop-seek-after") == 0) &&
               value(1) && value(2)) {
        What = option[2] == 'p' ? Request::PauseSeek : Request::StopSeek;
        AfterPictures = std::atol(value(1));
        SeekSeconds = std::atof(value(2));
        i += 2;
    } else if (std::strcmp(option, "--pause-after") == 0 && value(1)) {
        What = Request::Pause;
        AfterPictures = std::atol(value(1));
        i += 1;
    } else if (std::strcmp(option, "--rate-after") == 0 && value(1) && value(2)) {
        What = Request::Rate;
        AfterPictures = std::atol(value(1));
        Rate = (float)std::atof(value(2));
        i += 2;
    } else {
        return false;
    }
    return true;
}

HRESULT SessionControl::Start(IMFMediaSession* session) const { return StartAt(session, StartSeconds); }

HRESULT SessionControl::OnProgress(IMFMediaSession* session, long pictures)
{
    if (Made || What == Request::None || pictures < AfterPictures)
        return S_OK;
    Made = true;
    HRESULT hr = S_OK;
    switch (What) {
    case Request::Seek:
        hr = StartAt(session, SeekSeconds);
        std::printf("control: seek to %.3f s after %ld pictures: 0x%08lx\n", SeekSeconds, pictures, (unsigned long)hr);
        break;
    case Request::Pause:
    case Request::PauseSeek:
        hr = session->Pause();
        std::printf("control: pause after %ld pictures: 0x%08lx\n", pictures, (unsigned long)hr);
        break;
    case Request::StopSeek:
        hr = session->Stop();
        std::printf("control: stop after %ld pictures: 0x%08lx\n", pictures, (unsigned long)hr);
        break;
    case Request::Rate: {
        IMFRateControl* control = nullptr;
        hr = RateControl(session, &control);
        if (SUCCEEDED(hr)) {
            hr = control->SetRate(FALSE, Rate);
            control->Release();
        }
        std::printf("control: rate %.2f after %ld pictures: 0x%08lx\n", Rate, pictures, (unsigned long)hr);
        break;
    }
    case Request::None:
        break;
    }
    return hr;
}

HRESULT SessionControl::OnEvent(IMFMediaSession* session, MediaEventType type, HRESULT status)
{
    if (What == Request::Pause && type == MESessionPaused && SUCCEEDED(status)) {
        const HRESULT hr = StartAt(session, -1);
        std::printf("control: resumed: 0x%08lx\n", (unsigned long)hr);
        return hr;
    }
    if ((What == Request::PauseSeek && type == MESessionPaused) || (What == Request::StopSeek && type == MESessionStopped)) {
        const HRESULT hr = SUCCEEDED(status) ? StartAt(session, SeekSeconds) : status;
        std::printf("control: started at %.3f s: 0x%08lx\n", SeekSeconds, (unsigned long)hr);
        return hr;
    }
    if (What == Request::Rate && type == MESessionRateChanged) {
        IMFRateControl* control = nullptr;
        BOOL thin = FALSE;
        float rate = 0;
        HRESULT hr = RateControl(session, &control);
        if (SUCCEEDED(hr)) {
            hr = control->GetRate(&thin, &rate);
            control->Release();
        }
        std::printf("control: rate now %.2f (status 0x%08lx)\n", rate, (unsigned long)status);
        return SUCCEEDED(hr) ? status : hr;
    }
    return S_OK;
}
