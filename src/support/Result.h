// Early returns on results; each macro evaluates its argument once and returns the code unchanged.
#pragma once

#include "platform.h"

// A failure code (negative HRESULT) leaves the function.
#define RETURN_IF_FAILED(expression)              \
    do {                                          \
        HRESULT qmxResult_ = (expression);        \
        if (FAILED(qmxResult_))                   \
            return qmxResult_;                    \
    } while (0)

// Any result but S_OK leaves the function: reads and tag operations use small positive results too.
#define RETURN_IF_NOT_OK(expression)              \
    do {                                          \
        HRESULT qmxResult_ = (expression);        \
        if (qmxResult_ != S_OK)                   \
            return qmxResult_;                    \
    } while (0)
