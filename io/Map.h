// Mappings of regular files that survive the file shrinking under them: a
// page the file loses reads as zeros instead of ending the process with
// SIGBUS, and the mapping remembers that it lost one.
#pragma once

#include <cstdint>

namespace vyn::io {

// At most this many guarded mappings live at once; beyond, MapFile answers
// nullptr.
inline constexpr int kMaxGuardedMaps = 256;

// Maps the first size bytes of the regular file open as fd for reading, or
// answers nullptr when it cannot. A SIGBUS handler, installed with the
// first mapping, puts a page of zeros where a mapping made here touches a
// page the file lost, and passes every other SIGBUS on to the handler it
// replaced.
const uint8_t* MapFile(int fd, int64_t size);
// True when a page of the mapping at data read as zeros because the file
// lost it.
bool MappedPagesLost(const uint8_t* data);
// Releases a mapping that MapFile made.
void UnmapFile(const uint8_t* data, int64_t size);

}  // namespace vyn::io
