// PROPVARIANTs for the metadata and property-store services: strings in task memory, owned by
// the PROPVARIANT (PropVariantClear frees them).
#pragma once

#include <cstdint>
#include <string>

#include "flv/ScriptMetadata.h"
#include "support/WideText.h"

[[nodiscard]] HRESULT MakeStringValue(const WideString& text, PROPVARIANT* value);
[[nodiscard]] HRESULT MakeStringValue(const WCHAR* text, PROPVARIANT* value);
// A vector of one string: the type of the system's multi-valued text keys.
[[nodiscard]] HRESULT MakeStringListValue(const WideString& text, PROPVARIANT* value);
// UTF-8 text as a VT_LPWSTR, or with `list` as a vector of one; E_OUTOFMEMORY when it cannot be held.
[[nodiscard]] HRESULT MakeStringValueFromUtf8(const std::string& text, PROPVARIANT* value, bool list = false);
void MakeUInt32Value(uint32_t number, PROPVARIANT* value);
void MakeUInt64Value(uint64_t number, PROPVARIANT* value);

// A collected property as the metadata service gives it: VT_LPWSTR, VT_R8 (the key-frame
// count too), VT_BOOL or VT_FILETIME (UTC; the time zone written beside it says where the
// date was written, not when).
[[nodiscard]] HRESULT MakeMetadataValue(const MetadataProperty& property, PROPVARIANT* value);
