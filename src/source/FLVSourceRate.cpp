// Rate control and services: any forward rate up to what the source can feed, thinned playback
// forward and backward by the video key frames, and scrubbing at rate 0. A rate never changes
// the samples' times; thinning, the direction and scrubbing change which tags are delivered.
#include <cmath>

#include "source/FLVSource.h"
#include "stream/FLVStream.h"
#include "support/Result.h"

namespace {

// Without thinning every tag is read and delivered: eight times the file's own data rate keeps
// within what a local file or a network stream and the decoders behind it can take.
constexpr float FastestUnthinned = 8.0f;
// Thinned, the walk from key frame to key frame costs a few reads each (bench/RESULTS.md): a key
// frame every 10 s at 128 times is one every 78 ms.
constexpr float FastestThinned = 128.0f;

enum class RateClass { Reverse, Zero, Forward };

RateClass ClassOf(double rate) { return rate < 0 ? RateClass::Reverse : rate == 0 ? RateClass::Zero : RateClass::Forward; }

// The changes of direction the platform forbids while running and while paused.
bool TransitionAllowed(SourceState state, double from, double to)
{
    const RateClass a = ClassOf(from), b = ClassOf(to);
    if (a == b)
        return true;
    if (state == SourceState::Started)
        return false;
    if (state == SourceState::Paused)
        return a != RateClass::Reverse && b != RateClass::Reverse;
    return true;
}

// The rates of one direction with or without thinning: S_OK with the bounds (the slowest has the
// smallest magnitude), or why there are none.
HRESULT LimitsOf(MFRATE_DIRECTION direction, BOOL thin, bool hasVideo, bool canSeek, float& slowest, float& fastest)
{
    if (direction != MFRATE_FORWARD && direction != MFRATE_REVERSE)
        return E_INVALIDARG;
    if (thin && !hasVideo)
        return MF_E_THINNING_UNSUPPORTED; // nothing to thin: every audio frame is a key frame
    if (direction == MFRATE_REVERSE && !thin)
        return MF_E_REVERSE_UNSUPPORTED;  // backward only by key frames: the decoders take nothing else
    if (direction == MFRATE_REVERSE && !canSeek)
        return MF_E_REVERSE_UNSUPPORTED;  // read forward only, nothing lies behind
    slowest = 0.0f;
    fastest = thin ? FastestThinned : FastestUnthinned;
    if (direction == MFRATE_REVERSE)
        fastest = -fastest;
    return S_OK;
}

} // namespace

HRESULT STDMETHODCALLTYPE FLVSource::GetService(REFGUID service, REFIID riid, void** ppv)
{
    if (IsEqualGUID(service, MF_METADATA_PROVIDER_SERVICE) || IsEqualGUID(service, MF_PROPERTY_HANDLER_SERVICE))
        return GetMetadataService(service, riid, ppv);
    if (!IsEqualGUID(service, MF_RATE_CONTROL_SERVICE))
        return MF_E_UNSUPPORTED_SERVICE;
    return QueryInterface(riid, ppv);
}

TrickMode FLVSource::CurrentTrickMode() const
{
    float rate = 1.0f;
    bool thin = false;
    Rate.Load(rate, thin);
    return TrickModeOf(rate, thin);
}

HRESULT STDMETHODCALLTYPE FLVSource::SetRate(BOOL thin, float rate)
{
    if (std::isnan(rate))
        return MF_E_UNSUPPORTED_RATE;
    RETURN_IF_FAILED(IsRateSupported(thin, rate, nullptr));
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    float before = 1.0f;
    bool thinBefore = false;
    Rate.Load(before, thinBefore);
    if (!TransitionAllowed(State, before, rate))
        return MF_E_UNSUPPORTED_RATE_TRANSITION;
    const TrickMode from = CurrentTrickMode();
    Rate.Store(rate, thin != FALSE);
    const TrickMode to = CurrentTrickMode();
    if (from != to && ReadWaiting) {
        DeferRateChange(from, to);
    } else if (from != to) {
        for (uint32_t i = 0; i < StreamCount; ++i) {
            if (Streams[i])
                Streams[i]->RateChanged(from, to);
        }
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = rate;
    return QueueEvent(MESourceRateChanged, GUID_NULL, S_OK, &value);
}

HRESULT STDMETHODCALLTYPE FLVSource::GetRate(BOOL* thin, float* rate)
{
    if (!rate)
        return E_POINTER;
    bool thinned = false;
    Rate.Load(*rate, thinned);
    if (thin)
        *thin = thinned ? TRUE : FALSE;
    return S_OK;
}

HRESULT FLVSource::AnswerRateBound(MFRATE_DIRECTION direction, BOOL thin, bool fastest, float* rate)
{
    if (!rate)
        return E_POINTER;
    float slowestRate = 0, fastestRate = 0;
    RETURN_IF_FAILED(LimitsOf(direction, thin, HasVideo, CanSeek, slowestRate, fastestRate));
    *rate = fastest ? fastestRate : slowestRate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVSource::GetSlowestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate)
{
    return AnswerRateBound(direction, thin, false, rate);
}

HRESULT STDMETHODCALLTYPE FLVSource::GetFastestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate)
{
    return AnswerRateBound(direction, thin, true, rate);
}

HRESULT STDMETHODCALLTYPE FLVSource::IsRateSupported(BOOL thin, float rate, float* nearest)
{
    if (std::isnan(rate)) {
        if (nearest)
            *nearest = 1.0f;
        return MF_E_UNSUPPORTED_RATE;
    }
    float slowest = 0, fastest = 0;
    HRESULT hr = LimitsOf(rate < 0 ? MFRATE_REVERSE : MFRATE_FORWARD, thin, HasVideo, CanSeek, slowest, fastest);
    float answer = rate;
    if (FAILED(hr)) {
        // Refused for the thinning or the direction: the nearest rate that plays without either.
        answer = rate < 0 ? 0.0f : std::fmin(rate, FastestUnthinned);
    } else if (std::fabs(rate) > std::fabs(fastest)) {
        answer = fastest;
        hr = MF_E_UNSUPPORTED_RATE;
    }
    if (nearest)
        *nearest = answer;
    return hr;
}

void FLVSource::TickSilentStreams(int64_t time)
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i] && Streams[i]->IsActive() && Streams[i]->Description &&
            Streams[i]->Description->TagType != FLVTagVideo)
            Streams[i]->Tick(time);
    }
}

void FLVSource::EndSilentStreams()
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i] && Streams[i]->IsActive() && Streams[i]->Description &&
            Streams[i]->Description->TagType != FLVTagVideo)
            Streams[i]->EndOfStreamReached();
    }
}

bool FLVSource::HasActiveVideo() const
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (Streams[i] && Streams[i]->IsActive() && Streams[i]->Description &&
            Streams[i]->Description->TagType == FLVTagVideo)
            return true;
    }
    return false;
}
