// Whether a string the program passes can change under the host: text in
// a read-only segment of a loaded image (the program's literals) stays as
// it was for as long as the image is loaded, which is longer than any host
// that runs it lives.
#pragma once

#include <cstddef>

namespace vt {

// true: the `size` bytes at `text` lie in one read-only segment of a
// loaded executable or library.
bool InReadOnlyImage(const void* text, std::size_t size);

}  // namespace vt
