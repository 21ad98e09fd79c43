// Rate control and services: a fixed set of forward rates, no reverse playback, no thinning.
// A rate change is recorded and announced; samples are produced the same way at every rate.
#include "source/FLVSource.h"

namespace {

const float SupportedRates[] = {0.0f, 1.0f, 2.0f, 3.0f, 0.5f, 0.25f};
constexpr float SlowestRate = 0.0f;
constexpr float FastestRate = 3.0f;

bool IsSupported(float rate)
{
    for (float supported : SupportedRates) {
        if (rate == supported)
            return true;
    }
    return false;
}

// Forward rates without thinning only.
HRESULT AnswerRateQuery(MFRATE_DIRECTION direction, BOOL thin, float answer, float* rate)
{
    if (thin)
        return MF_E_THINNING_UNSUPPORTED;
    if (direction == MFRATE_REVERSE)
        return MF_E_REVERSE_UNSUPPORTED;
    if (!rate)
        return E_POINTER;
    *rate = answer;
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

HRESULT STDMETHODCALLTYPE FLVSource::SetRate(BOOL, float rate)
{
    if (rate < 0)
        return MF_E_REVERSE_UNSUPPORTED;
    if (!IsSupported(rate))
        return MF_E_UNSUPPORTED_RATE; // NaN included: it matches nothing
    Rate.store(rate);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = rate;
    return QueueEvent(MESourceRateChanged, GUID_NULL, S_OK, &value);
}

HRESULT STDMETHODCALLTYPE FLVSource::GetRate(BOOL*, float* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = (float)Rate.load();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVSource::GetSlowestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate)
{
    return AnswerRateQuery(direction, thin, SlowestRate, rate);
}

HRESULT STDMETHODCALLTYPE FLVSource::GetFastestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate)
{
    return AnswerRateQuery(direction, thin, FastestRate, rate);
}

HRESULT STDMETHODCALLTYPE FLVSource::IsRateSupported(BOOL thin, float rate, float*)
{
    if (thin)
        return MF_E_THINNING_UNSUPPORTED;
    if (rate < 0)
        return MF_E_REVERSE_UNSUPPORTED;
    return IsSupported(rate) ? S_OK : MF_E_UNSUPPORTED_RATE;
}
