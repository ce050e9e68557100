// The safety monitor's findings as the run leaves them in the output
// folder beside the datalog (LOT_safety.toml), for `report` to read back,
// and as the summary prints them.
#pragma once

#include <optional>
#include <string>

#include "tester/safety/safety_event.h"

namespace vt {

// LOT_safety.toml beside LOT.stdf (a path or a file name).
constexpr char kSafetyLogSuffix[] = "_safety.toml";
std::string SafetyLogName(const std::string& stdfPath);
// The log beside an STDF file, if there is one; false with `error` when
// one is there but does not read.
bool ReadSafetyLogBeside(const std::string& stdfPath, std::optional<SafetyResult>& result, std::string& error);

std::string SafetyLogText(const SafetyResult& result);
// False with `error` when the text is no safety log of ours.
bool ParseSafetyLog(const std::string& text, const std::string& source, SafetyResult& result, std::string& error);

// Counts per rule, the events by kind and the relays' wear, for the summary.
std::string SafetySummary(const SafetyResult& result);

}  // namespace vt
