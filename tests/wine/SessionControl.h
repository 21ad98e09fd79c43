// What a Wine client asks of a playing media session besides playing it: where it starts, and
// one request once the video sink has taken a number of pictures (a seek while running, a pause
// that is resumed at once or followed by a start elsewhere, a stop followed by a start elsewhere,
// a rate change), each made as a player makes it.
#pragma once

#include <mfidl.h>

#include <string>

struct SessionControl {
    enum class Request { None, Seek, Pause, PauseSeek, StopSeek, Rate };
    double StartSeconds = -1; // where the session starts; below 0 where the source is
    Request What = Request::None;
    long AfterPictures = 0;
    double SeekSeconds = 0;
    float Rate = 1.0f;
    bool Made = false;

    // Takes the option at argv[i] (and its values) if it is one of these; false otherwise.
    // --start S, --seek-after N S, --pause-after N, --pause-seek-after N S, --stop-seek-after N S,
    // --rate-after N R, --clock
    bool Parse(int argc, char** argv, int& i);
    bool FollowClock = false; // --clock: the sinks take their samples at their presentation times

    HRESULT Start(IMFMediaSession* session) const;
    // Makes the request once the video sink has taken `pictures`; prints what it did.
    HRESULT OnProgress(IMFMediaSession* session, long pictures);
    // Answers the session's event: a pause is resumed where it stopped (or started at SeekSeconds),
    // a stop is followed by a start at SeekSeconds, a rate change read back.
    HRESULT OnEvent(IMFMediaSession* session, MediaEventType type, HRESULT status);
};
