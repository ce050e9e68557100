// One run of exports, as a host makes it: the module as it was loaded, a
// fresh virtual tester, each export called with site words and answers
// from the fuzz input and checked (host_checks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_checks.h"
#include "hostile_input.h"
#include "tester/core/host.h"

namespace fuzz {

// Once per process, before the first input: keeps the module's state as
// loaded.
void KeepLoadState();

// Whether a run keeps its trace text: a run compared by its digest alone
// makes none, unless HOSTILE_TRACE asks for it.
enum class TraceText { Kept, None };

class Run {
public:
    explicit Run(TraceText text);  // puts the module back to its state at load
    ~Run();  // with HOSTILE_TRACE set, prints the run's trace to stderr
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The host's site words and the export's argument come from `answers`,
    // then every answer the export asks for.
    void call(const ExportInfo& e, HostileResponder& answers);

    const std::vector<std::string>& trace() const { return host.trace.lines(); }
    std::uint64_t digest() const { return RunDigest(); }

    vt::Host host;
};

// Aborts with both traces' first difference when they are not the same.
void ExpectSameTrace(const std::vector<std::string>& a, const std::vector<std::string>& b, const char* what);

}  // namespace fuzz
