// The video stream's step back from its start tag to the nearest key frame.
#pragma once

#include <cstdint>

#include "flv/FLVParser.h"

// While the header is a video tag that is not a key frame carrying a picture (an end of
// sequence or a configuration tag marked as a key frame does not count), steps back to the
// previous video tag, decreasing frameIndex once per step. 0 on such a key frame, on a header of
// another type, or when a tag's first bytes cannot be read; otherwise the non-zero result of FindPreviousTag
// (1 when the first video tag is reached without a key frame), with position and header
// left on the last tag reached.
[[nodiscard]] HRESULT SeekToKeyFrame(FLVParser& parser, int64_t& position, FLVTagHeader& header, int64_t& frameIndex);
