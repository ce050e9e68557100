// A worker's side of the safety monitor: each wafer's part written where
// the run that started the worker adds them up.
#pragma once

#include <string>

#include "tester/safety/safety_event.h"

namespace vt {

class Host;
class SafetyLogWriter;

// After wafer `wafer`'s EOW: ends the wafer and writes its part, and with
// wafer 1 the part before it (INIT).  "" or the error; nothing to do when
// the monitor is off.
std::string WriteSafetyParts(const Host& host, const std::string& dir, int wafer);

// The run's side: the parts in the folder added to the run's log in wafer
// order, as far as the wafers go, one at a time.  They are bytes for this build only (every field as it
// is in memory), not a log to keep.
bool ReadSafetyParts(const std::string& dir, int wafers, SafetyLogWriter& into, std::string& error);

}  // namespace vt
