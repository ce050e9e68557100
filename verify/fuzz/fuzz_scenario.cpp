// Any bytes as a scenario file: it is read or refused with one line that
// names the file and a line the input has, and what it reads is bounded
// (counts within what a run can use) and queues as answers in as many
// entries as it has lines, whatever the counts say.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parser_checks.h"
#include "tester/core/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vt::Scenario scenario;
    std::string error;
    if (!vt::ParseScenario(text, "f.scn", scenario, error)) {
        fuzz::ExpectLineError(error, "f.scn", text);
        return 0;
    }
    fuzz::Expect(error.empty(), "a scenario read with an error");
    vt::ScriptedResponder script;
    std::size_t queued = 0;
    const int lines = fuzz::LineCount(text);
    for (const vt::ScenarioStep& step : scenario.steps) {
        fuzz::Expect(step.lineNumber >= 1 && step.lineNumber <= lines, "a step from line %d of %d", step.lineNumber,
                     lines);
        fuzz::Expect(step.repeat >= 0 && step.repeat <= vt::kMaxRepeat, "line %d repeats %d times", step.lineNumber,
                     step.repeat);
        if (step.kind == vt::ScenarioStep::Meas && step.repeat > 0) {
            script.measurements[step.name].next.push_back({step.measure, step.repeat});
            ++queued;
        }
    }
    std::size_t entries = 0;
    for (const auto& [name, q] : script.measurements)
        entries += q.next.size();
    fuzz::Expect(entries == queued, "%zu answer lines queued as %zu entries", queued, entries);
    return 0;
}
