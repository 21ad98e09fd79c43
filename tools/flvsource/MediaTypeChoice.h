// Which of a stream's media types is current: index 0, the type the platform's decoders take,
// is by default; index 1 keeps the FLV framing.
#pragma once

#include "platform.h"

namespace flvsource {

constexpr DWORD PlatformTypeIndex = 0;
constexpr DWORD FlvFramingTypeIndex = 1;

// Makes type `index` current on every stream of the source that offers that many; a stream
// with fewer types keeps its current one. The source's streams share their descriptors with
// every presentation descriptor it hands out, so the choice holds for the next Start.
HRESULT ChooseMediaType(IMFMediaSource* source, DWORD index);

} // namespace flvsource
