// A media source that passes everything to another one and writes down what goes between it and
// the pipeline: the calls (start, pause, stop, rate, every sample request) and the events of the
// source and its streams, each sample with its time, duration and flags. The same trace of two
// sources (ours and one of the platform's) for the same session shows where they part.
#pragma once

#include <mfidl.h>

#include <cstdio>

// A source wrapping `inner` (which keeps its reference), tracing to `log` (left open, written
// under a lock of its own); created with one reference.
HRESULT CreateTracingSource(IMFMediaSource* inner, std::FILE* log, IMFMediaSource** source);
