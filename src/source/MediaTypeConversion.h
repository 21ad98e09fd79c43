// A stream's Media Foundation media type from its description's media type record.
#pragma once

#include "platform.h"

// The platform's conversion first. Some implementations of it refuse wave formats or leave the
// subtype out; the type is then built from the record's fields directly, under the attribute
// names the platform documents for the conversion.
HRESULT InitMediaTypeFromRecord(IMFMediaType* type, const AM_MEDIA_TYPE* record);
