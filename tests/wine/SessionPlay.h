// Plays a source through the platform's media session to sinks that take its streams' own
// types; prints the session's events and a summary line. 0 when the session played to the end
// of the presentation with no error event up to its closing, 1 otherwise. Shuts the source down.
#pragma once

#include <mfidl.h>

int PlayInSession(IMFMediaSource* source);
