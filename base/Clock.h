#pragma once

#include <cstdint>

namespace mivrel {

// Milliseconds since midnight UTC: the seed of the random order.
uint32_t MillisecondsSinceMidnightUtc();

}  // namespace mivrel
