// The files a run reads and writes, checked before anything is opened or
// made: no output may land on an input of the run or on another output,
// and an output file's folder must already exist.  Paths are compared as
// files (the same inode, or the same place once links and ".." are
// resolved), not as text.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct RunPath {
    enum Role {
        kInput,         // read by the run: program, scenario, die list
        kOutputFile,    // written by the run; "-" is standard output
        kOutputFolder,  // the run writes files named after the lot into it
    };
    const char* what;  // "--trace", "the test program"
    std::string path;  // empty: not used by this run
    Role role;
};

// "" or one line naming both paths: "--trace a.scn is the same file as
// --scenario a.scn".  `lot` names the files an output folder receives.
std::string CheckRunPaths(const std::vector<RunPath>& paths, const std::string& lot);

}  // namespace vt
