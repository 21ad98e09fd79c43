// `flvsource dump`: plays a source to its end and writes its streams in forms that ordinary
// tools read (DumpFormats.h).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "DumpFormats.h"
#include "platform.h"

namespace flvsource {

struct DumpRequest {
    std::string VideoPath;  // empty: the video stream is not dumped
    std::string AudioPath;  // empty: the audio stream is not dumped
};

// What a stream descriptor's current media type says about the stream.
HRESULT ReadStreamFormat(IMFStreamDescriptor* descriptor, DWORD& streamId, StreamFormat& format);

// Dumps the requested streams of a source that has not been started yet, and shuts it down.
// Messages go to `messages`; `describe` names a result code. Returns the exit status: 0 when
// every requested stream was written, 1 otherwise (the other requested stream is still written).
int RunDump(IMFMediaSource* source, const DumpRequest& request, std::FILE* messages,
            const std::function<std::string(HRESULT)>& describe);

} // namespace flvsource
