// Any bytes as a command line (arguments split at NUL bytes): the options
// of a run are accepted or refused with one line, never a crash or an
// exception; the same arguments always get the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parser_checks.h"
#include "tester/core/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"tr6800"};
    std::string arg;
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[k]);
        }
    }
    if (!arg.empty())
        args.push_back(arg);
    if (args.size() > 64)
        return 0;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    const std::string error = vt::CheckCommandLine(argc, argv.data());
    if (!error.empty())
        fuzz::ExpectOneLine(error);
    fuzz::Expect(vt::CheckCommandLine(argc, argv.data()) == error, "the same arguments answered twice differently");
    return 0;
}
