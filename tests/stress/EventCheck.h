// The promises a source keeps in its transcript of events, checked after the source's shutdown:
// every sample one of the clip's packets, consecutive within a start and beginning where the
// start put it; stream events before samples and nothing after a stream's end, pause or stop
// until its next start; no end of the presentation while stopped, one at most per start; each
// issuer's tokens answered in order and each once.
#pragma once

#include <string>
#include <vector>

#include "stress/ClipTranscript.h"
#include "support/RecordingPipeline.h"

namespace flvstress {

struct CheckRules {
    // Reads that fail may lose a tag between two samples or move a start: the samples must
    // still be the file's, in order, each once.
    bool ReadsMayFail = false;
    // Thinned, reverse and scrubbing rates deliver some of the packets, backward too: each
    // sample must still be one of the clip's.
    bool TrickPlay = false;
    // How far past its start position a stream's first sample may lie: the frame that spans
    // the position begins before it, the next one at most a frame later.
    int64_t StartSlack = 0;
};

struct CheckResult {
    std::vector<std::string> Faults;
    uint64_t SamplesChecked = 0;
};

CheckResult CheckEvents(const ClipTranscript& clip, const std::vector<flvtest::PipelineEvent>& events,
                        const CheckRules& rules);

// The answers that complete a state change the source accepted: one per Start, Pause and Stop.
bool CompletesAnOperation(const flvtest::PipelineEvent& event);

} // namespace flvstress
