// A worker's side of the safety monitor: each wafer's part written where
// the run that started the worker adds them up (safety_log.h).
#pragma once

#include <string>

namespace vt {

class Host;

// After wafer `wafer`'s EOW: ends the wafer and writes its part, and with
// wafer 1 the part before it (INIT).  "" or the error; nothing to do when
// the monitor is off.
std::string WriteSafetyParts(const Host& host, const std::string& dir, int wafer);

}  // namespace vt
