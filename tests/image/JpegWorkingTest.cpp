// The working bytes the decode-ahead budget counts for a JPEG file, against
// what a decode is measured to hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/jpeg/JpegCodec.h"
#include "image/jpeg/JpegWorking.h"
#include "support/JpegFixtures.h"

namespace mivrel {
namespace {

// This process's resident bytes now and at their peak since the last reset.
struct Resident {
  uint64_t now = 0, peak = 0;
};

std::optional<Resident> ReadResident() {
  std::ifstream in("/proc/self/status");
  Resident r;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) r.now = std::stoull(line.substr(6)) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) r.peak = std::stoull(line.substr(6)) * 1024;
  }
  if (r.now == 0 || r.peak == 0) return std::nullopt;
  return r;
}

// Under a sanitizer the resident bytes are its shadow, red zones and
// quarantine as much as the decode's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Sets the peak to what is resident now.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// A decode of a 12 MP progressive photo on 4 threads, our own scans and
// libjpeg's stripes: its peak above what was resident before it (file and
// picture apart) lies within the count, and the count within a tenth above it.
TEST(JpegWorkingBytes, ProgressiveRoadHoldsWhatItCounts) {
  if (kSanitized) GTEST_SKIP() << "resident bytes under a sanitizer are not the decode's";
  test::JpegLayout layout = test::LayoutOf(4000, 3000, 2, 2, 3);
  layout.progressive = true;
  const std::vector<uint8_t> file = test::EncodeJpeg(layout);
  uint64_t width = 0, height = 0;
  const uint64_t counted = jpeg::WorkingBytes(file.data(), file.size(), width, height, 4);
  EXPECT_EQ(width, 4000u);
  EXPECT_EQ(height, 3000u);
  DecodeOptions options;
  options.threads = 4;
  auto tiny = [](int, int) { return PictureSize{40, 30}; };
  // The pool's threads and the allocator's arenas, started before.
  DecodeJpegFitted(file.data(), file.size(), tiny, PixelFormat::Bgrx32, options);
  if (!ResetPeak() || !ReadResident()) GTEST_SKIP() << "no peak resident memory to reset here";
  const Resident before = *ReadResident();
  DecodeJpegFitted(file.data(), file.size(), tiny, PixelFormat::Bgrx32, options);
  const Resident after = *ReadResident();
  const uint64_t held = after.peak - before.now;
  // 281,500 blocks of coefficients alone: 36 MB. The kernel's count of
  // resident pages lags behind by a few hundred pages, more so while the
  // scans and the stripes touch pages on many threads at once.
  EXPECT_GE(held + (uint64_t{1} << 20), uint64_t{281500} * 128);
  EXPECT_GE(counted + (uint64_t{1} << 20), held) << "counted " << counted << " held " << held;
  EXPECT_LE(counted, held + held / 10) << "counted " << counted << " held " << held;
}

}  // namespace
}  // namespace mivrel
