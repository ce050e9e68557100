// Output files that only ever appear complete: written to "<path>.tmp" in
// the same folder and renamed into place once everything is on the disk.
#pragma once

#include <string>

namespace vt {

// Empty string: written.  Otherwise the error names the path.
std::string WriteFileAtomically(const std::string& path, const std::string& content);

// Creates the folder if needed and proves it can be written (a probe file is
// made and removed); "" or an error naming the folder.
std::string PrepareOutputFolder(const std::string& folder);

}  // namespace vt
