// The recorded touchdown's host calls as straight-line code, generated at
// build time by bench_codegen from the same recording: every word a
// literal, nothing looked up.  The lowest cost of making those calls.
#pragma once

#include "program/frame/measure_result.h"

namespace bench {

extern const int kCompiledTouchdown;  // its number in the recording
extern const int kCompiledCalls;

// Measurements write into buffers[n] for the recording's buffer n.
void CompiledTouchdown(MeasureResult* const* buffers);

}  // namespace bench
