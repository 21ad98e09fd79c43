// Rates a pipeline may ask for, accepted and refused, with the refusal that comes first (before
// MF_E_SHUTDOWN too). A change of direction may be refused for the state the source is in.
#pragma once

#include "platform.h"

namespace flvtest {

struct RateCase {
    float Rate;
    BOOL Thin;
    HRESULT Refusal;
};

inline constexpr RateCase RateCases[] = {
    {0.0f, FALSE, S_OK}, {0.25f, FALSE, S_OK}, {0.5f, FALSE, S_OK}, {1.0f, FALSE, S_OK},
    {1.5f, FALSE, S_OK}, {2.0f, FALSE, S_OK},  {8.0f, TRUE, S_OK},  {-2.0f, TRUE, S_OK},
    {9.0f, FALSE, MF_E_UNSUPPORTED_RATE},      {-1.0f, FALSE, MF_E_REVERSE_UNSUPPORTED},
};

} // namespace flvtest
