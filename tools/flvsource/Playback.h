// Playing a source to its end as `flvsource play` does, shared with the other clients so that
// their transcripts can be compared line by line.
#pragma once

#include <string>

#include "platform.h"

namespace flvsource {

// A subtype whose GUID is a FOURCC's, as its four characters; otherwise the GUID.
std::string SubtypeText(const GUID& subtype);

// Starts the source at a rate (thinned or not), answers every request until the end of the
// presentation and shuts it down; with `packets`, prints one line per sample and per end. At
// rate 0 (a scrub) the play ends with its one video frame. 0 on success, 1 on a failure.
int PlayToEnd(IMFMediaSource* source, double start, bool hasStart, double rate, bool packets, bool thin = false);

} // namespace flvsource
