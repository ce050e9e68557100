// A host that keeps nothing: the host operations answer from a
// recording, in order, and do nothing else.  GetActiveSites writes the
// recorded words, a measurement writes its recorded records into the
// buffer it is handed, GetFailCount and GetFailAddress return the recorded
// numbers; every other operation returns at once.
//
// For the benchmark's own proof, the host can also compare every call it
// receives with the recorded one, word for word; that costs one test of a
// null pointer per call when it is off.
#pragma once

#include <string>

#include "trace_calls.h"

namespace bench {

// The answers to replay; the recording must outlive the replay.
void ReplayLoad(const Recording& rec);
// The next answering call gets answer `index` (a touchdown's firstAnswer).
void ReplayRewind(size_t index);
// Answers handed out since the last rewind.
size_t ReplayAnswersUsed();

// Compares the calls that follow with rec.calls[first, end), then stops
// comparing at ReplayCheckDone(), which says whether every call matched
// and exactly that many came; `problem` names the first difference.
void ReplayCheckFrom(size_t first, size_t end);
bool ReplayCheckDone(std::string& problem);
// Result buffers are compared by their number in the recording: by first
// use unless numbered here (buffers[n] is buffer n + 1).
void ReplayCheckBuffers(MeasureResult* const* buffers, int count);

}  // namespace bench
