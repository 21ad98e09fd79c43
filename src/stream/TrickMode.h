// How the streams deliver at the source's rate: every tag, the video key frames going forward
// or backward, or one frame per start (scrubbing). The rate itself changes nothing else: samples
// keep their times, and only the presentation clock runs faster or slower.
#pragma once

enum class TrickMode {
    Normal,  // every tag, at any forward rate without thinning
    Thinned, // forward, video key frames only; other streams silent
    Reverse, // backward, video key frames only; other streams silent
    Scrub,   // rate 0: one frame after each start or seek, nothing else
};

inline TrickMode TrickModeOf(double rate, bool thinned)
{
    if (rate == 0)
        return TrickMode::Scrub;
    if (rate < 0)
        return TrickMode::Reverse;
    return thinned ? TrickMode::Thinned : TrickMode::Normal;
}

// Whether the streams other than video deliver nothing in the mode (while a video stream plays).
inline bool SilencesOtherStreams(TrickMode mode) { return mode != TrickMode::Normal; }
