#include "tester/safety/worker_parts.h"

#include "tester/core/host.h"
#include "tester/report/output_file.h"
#include "tester/safety/monitor.h"
#include "tester/safety/safety_log.h"

namespace vt {

std::string WriteSafetyParts(const Host& host, const std::string& dir, int wafer)
{
    if (!host.safety)
        return "";
    host.safety->endWafer(host);
    std::string error;
    if (wafer == 1)
        error = WriteFileAtomically(SafetyPartPath(dir, 0), SafetyLogText(host.safety->part(0)));
    if (error.empty())
        error = WriteFileAtomically(SafetyPartPath(dir, wafer), SafetyLogText(host.safety->part(wafer)));
    return error;
}

}  // namespace vt
