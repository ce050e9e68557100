// Output files that only ever appear complete: written to "<path>.tmp" in
// the same folder and renamed into place once everything is on the disk.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// Empty string: written.  Otherwise the error names the path.
std::string WriteFileAtomically(const std::string& path, std::string_view content);

// The whole of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Creates the folder if needed and proves it can be written (a probe file is
// made and removed); "" or an error naming the folder.
std::string PrepareOutputFolder(const std::string& folder);

}  // namespace vt
