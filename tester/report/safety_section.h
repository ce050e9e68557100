// The report's electrical safety section: counts per rule, the events by
// kind and the first of them one by one, and the relays' wear and life.
#pragma once

#include <optional>
#include <string>

#include "tester/safety/safety_event.h"

namespace vt {

// Empty when the run left no safety log (`report` on a datalog alone);
// `stdfName` names the datalog the log sits beside.
std::string SafetySection(const std::optional<SafetyTotals>& safety, const std::string& stdfName);

}  // namespace vt
