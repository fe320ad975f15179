// A millisecond tick count for timings.
#pragma once

#include <cstdint>

namespace vyn {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick.
uint32_t GetTickCount();

}  // namespace vyn
