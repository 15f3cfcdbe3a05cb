#include "base/Progress.h"

#include <atomic>

namespace mivrel {

namespace {
std::atomic<ProgressHook> hook{nullptr};
}  // namespace

ProgressHook SetProgressHook(ProgressHook next) { return hook.exchange(next); }

void ReportProgress() noexcept {
  if (const ProgressHook h = hook.load(std::memory_order_relaxed)) h();
}

}  // namespace mivrel
