#include "base/Clock.h"

#include <chrono>

namespace mivrel {

uint32_t MillisecondsSinceMidnightUtc() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms % (24LL * 60 * 60 * 1000));
}

}  // namespace mivrel
