// Tick to picture: how long the slide loader takes from the tick to the
// fitted picture in Image1, on an 800 x 600 panel, three ways:
//   sync  today's reader straight from the file (LoadFittedSlide), no digest;
//   miss  the tick as it now runs without a picture decoded ahead: the whole
//         file read, its digest, the fitted decode of those bytes;
//   hit   the same tick when the helper has decoded the slide ahead (the
//         dwell longer than the decode): read, digest, take the picture.
//
//   bench_tick [--runs N] FILE     prints: sync_ms=.. miss_ms=.. hit_ms=..
//                                  digest_ms=.. (the read and digest alone)
//                                  size=<bytes>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/SlideForm.h"
#include "bench/BenchSupport.h"
#include "io/ContentDigest.h"
#include "io/FileStream.h"
#include "slideshow/SlideLoader.h"

namespace {

using namespace mivrel;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else file = argv[i];
  }
  if (file.empty() || runs < 1) {
    std::fprintf(stderr, "usage: bench_tick [--runs N] FILE\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string ext = fs::path(file).extension().string();
  const fs::path work = fs::temp_directory_path() / ("bench_tick." + std::to_string(getpid()));
  fs::create_directories(work);
  // Two names for the same picture, so each tick shows the other one.
  fs::copy_file(file, work / ("1" + ext));
  fs::copy_file(file, work / ("2" + ext));
  const fs::path before = fs::current_path();
  fs::current_path(work);

  std::vector<double> sync, miss, hit, digest;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    LoadedSlide s = LoadFittedSlide(file, 800, 600, false, nullptr);
    sync.push_back(Ms(t0, Clock::now()));
    t0 = Clock::now();
    const DigestedFile read = ReadWholeFileDigested(file);
    digest.push_back(Ms(t0, Clock::now()));
  }

  bench::BenchToolkit ui{MsgResult::No};
  auto tickTimes = [&](bool ahead, std::vector<double>& out) {
    TSlideForm form(ui);
    form.FormCreate();
    PoolTaskRunner runner;
    if (ahead) form.DecodeAhead.SetRunner(&runner);
    form.Panel1.Width = 800;
    form.Panel1.Height = 600;
    form.Timer1Timer();  // the first slide, not timed
    for (int r = 0; r < runs; ++r) {
      form.PlanDecodeAhead();
      // The dwell: longer than the decode ahead.
      while (ahead && !form.DecodeAhead.HeldDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto t0 = Clock::now();
      form.Timer1Timer();
      out.push_back(Ms(t0, Clock::now()));
      if (!form.Image1.HasPicture()) std::fprintf(stderr, "no picture\n");
    }
    if (ahead && form.DecodeAhead.Stats().hits != runs)
      std::fprintf(stderr, "only %d of %d ticks hit\n", form.DecodeAhead.Stats().hits, runs);
    form.FormDestroy();
  };
  tickTimes(false, miss);
  tickTimes(true, hit);

  fs::current_path(before);
  fs::remove_all(work);
  std::printf("sync_ms=%.1f miss_ms=%.1f hit_ms=%.1f digest_ms=%.1f size=%lld\n", Median(sync), Median(miss),
              Median(hit), Median(digest), static_cast<long long>(fs::file_size(file)));
  return 0;
}
