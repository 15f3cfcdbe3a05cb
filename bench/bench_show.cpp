// A show driven in-process as the shell drives it (each handler, then the
// plan of what to decode ahead), on an 800 x 600 panel, with a headless
// toolkit whose waits run on the calling thread, as the tool's do:
//
//   bench_show --held DIR [--rate R] [--presses N] [--dwell MS] [--depth D | --no-ahead]
//       manual mode, the space key held: press k falls due at k / R seconds
//       (30 a second by default) after a dwell on the first slide; a press
//       that falls due while a slide loads waits for it, as a queued key
//       does. Prints lag_median_ms, lag_worst_ms (slide shown behind its
//       press), settle_ms (last slide shown after the last press), shown,
//       hits, idle_cpu_ms: the CPU the process took in half a second
//       with the read-ahead full, before the first press, and
//       cpu_per_slide_ms, peak_rss_mb; ready (slides decoded ahead in a
//       row when the presses start), at_once (the most decodes under way
//       at once during them), deferred (decodes that waited for a plan to
//       start again) and misses. With MIVREL_BENCH_EACH set, each press's
//       lag goes to standard error.
//   bench_show --soak DIR [--rate R] [--seconds S] [--idle S] [--policy P]
//              [--random] [--burst N --pause MS]
//       space at R a second (25) for S seconds (60), then S idle seconds
//       (20); with --random in random order; with --burst, N presses at R
//       a second and then a pause of MS. P: bounded (the program's start-up
//       policy, default), none (glibc's defaults), trim (a trim after each
//       slide), both. Prints peak_rss_mb, rss_end_mb (at the last key),
//       rss_idle_mb, presses, and ahead_peak_mb: the most the decodes'
//       memory budget had reserved at once.
//   bench_show --first DIR [--no-ahead]
//       program start to the first picture: the window made, the first tick
//       one second later. Prints first_ms and late_ms (behind the tick).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/SlideForm.h"
#include "bench/BenchSupport.h"
#include "base/MemoryPolicy.h"
#include "base/UsableCores.h"
#include "slideshow/DecodeBudget.h"

namespace {

using namespace mivrel;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process so far, in milliseconds.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
double Mb(unsigned long long bytes) { return static_cast<double>(bytes) / 1048576.0; }

struct Options {
  std::string mode, dir, policy = "bounded";
  double rate = 0;
  int presses = 40;
  int dwellMs = 1500;
  double seconds = 60, idle = 20;
  bool ahead = true;
  int depth = 0;  // 0: as deep as the cores allow
  bool random = false;
  int burst = 0;  // presses in a burst; 0: a steady rate
  int pauseMs = 0;
};

// When press k falls due after the first: at the rate, or in bursts at the
// rate with a pause after each.
Clock::duration DueAfter(const Options& o, double rate, int k) {
  double at = k / rate;
  if (o.burst > 0) at = (k / o.burst) * (o.burst / rate + o.pauseMs / 1e3) + (k % o.burst) / rate;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
}

// The pool's runner at a depth of our choosing: today's depth against one.
class DepthRunner : public PoolTaskRunner {
 public:
  explicit DepthRunner(int depth) : depth_(depth) {}
  unsigned ChosenDepth() const override { return depth_ > 0 ? static_cast<unsigned>(depth_) : 0; }

 private:
  int depth_;
};

// The window in `dir`, sized as the viewer's, its first slide shown.
struct Show {
  // The start-up folder is the current one when the window is made.
  struct InFolder {
    explicit InFolder(const std::string& dir) {
      if (chdir(dir.c_str()) != 0) std::perror(dir.c_str());
    }
  } inFolder;
  bench::BenchToolkit ui{MsgResult::Yes};
  DepthRunner runner;
  TSlideForm form{ui};
  explicit Show(const Options& o) : inFolder(o.dir), runner(o.depth) {
    form.FormCreate();
    form.Panel1.Width = 800;
    form.Panel1.Height = 600;
    if (o.ahead) form.DecodeAhead.SetRunner(&runner);
  }
  void Handler(const std::function<void()>& h) {
    h();
    form.PlanDecodeAhead();
  }
};

int Held(const Options& o) {
  BoundAllocatorAtStart();
  Show s(o);
  s.Handler([&] { s.form.Timer1Timer(); });
  s.Handler([&] { s.form.ManualClick(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(o.dwellMs));
  // The read-ahead full: the process should take no CPU until the next key.
  // Slides the memory budget does not hold wait undecoded until they lead,
  // so a folder of large progressive photos never fills it: a few seconds.
  const auto fillUntil = Clock::now() + std::chrono::seconds(5);
  while (o.ahead && !s.form.DecodeAhead.AllDone() && Clock::now() < fillUntil)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double cpuBefore = CpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double idleCpu = CpuMs() - cpuBefore;
  const double rate = o.rate > 0 ? o.rate : 30;
  const size_t ready = s.form.DecodeAhead.ReadyInARow();
  DecodeBudget::Shared().ResetPeak();
  const auto start = Clock::now();
  const double cpuStart = CpuMs();
  std::vector<double> lags;
  Clock::time_point lastPress, lastShown;
  for (int k = 0; k < o.presses; ++k) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / rate));
    std::this_thread::sleep_until(due);
    const uint64_t before = s.form.Image1.PictureVersion();
    s.Handler([&] { s.form.FormKeyPress(' '); });
    const auto shown = Clock::now();
    if (s.form.Image1.PictureVersion() == before) std::fprintf(stderr, "press %d showed nothing\n", k);
    lags.push_back(Ms(shown - due));
    if (std::getenv("MIVREL_BENCH_EACH")) std::fprintf(stderr, "press %2d lag %6.1f ms\n", k, lags.back());
    lastPress = due;
    lastShown = shown;
  }
  const double cpuPerSlide = (CpuMs() - cpuStart) / o.presses;
  const TDecodeAhead::Counts stats = s.form.DecodeAhead.Stats();
  std::vector<double> sorted = lags;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "lag_median_ms=%.1f lag_worst_ms=%.1f settle_ms=%.1f shown=%zu hits=%d depth=%zu cores=%u "
      "idle_cpu_ms=%.2f cpu_per_slide_ms=%.1f peak_rss_mb=%.1f ready=%zu at_once=%u deferred=%d misses=%d\n",
      sorted[sorted.size() / 2], sorted.back(), Ms(lastShown - lastPress), lags.size(), stats.hits,
      s.form.DecodeAhead.Depth(s.form.Panel1.Width, s.form.Panel1.Height), UsableCores(), idleCpu, cpuPerSlide,
      Mb(bench::ReadResidentMemory().peak), ready, DecodeBudget::Shared().PeakRunning(), stats.deferred, stats.misses);
  s.form.FormDestroy();
  return 0;
}

int Soak(const Options& o) {
  if (o.policy == "bounded" || o.policy == "both") BoundAllocatorAtStart();
  const bool trim = o.policy == "trim" || o.policy == "both";
  Show s(o);
  s.Handler([&] { s.form.Timer1Timer(); });
  s.Handler([&] { s.form.ManualClick(); });
  if (o.random) s.Handler([&] { s.form.RandumDspClick(); });
  const double rate = o.rate > 0 ? o.rate : 25;
  const auto start = Clock::now();
  int presses = 0;
  for (;;) {
    const auto due = start + DueAfter(o, rate, presses);
    // Presses that fell due while a slide loaded come at once, as queued keys do.
    if (Clock::now() - start > std::chrono::duration<double>(o.seconds)) break;
    std::this_thread::sleep_until(due);
    s.Handler([&] { s.form.FormKeyPress(' '); });
    if (trim) bench::ReturnFreedMemory();
    ++presses;
  }
  const bench::ResidentMemory end = bench::ReadResidentMemory();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.idle));
  const bench::ResidentMemory idle = bench::ReadResidentMemory();
  std::printf("peak_rss_mb=%.1f rss_end_mb=%.1f rss_idle_mb=%.1f presses=%d policy=%s ahead_peak_mb=%.1f\n",
              Mb(idle.peak), Mb(end.now), Mb(idle.now), presses, o.policy.c_str(), Mb(DecodeBudget::Shared().Peak()));
  s.form.FormDestroy();
  return 0;
}

int First(const Options& o, Clock::time_point programStart) {
  BoundAllocatorAtStart();
  Show s(o);
  // The shell plans after the window is made, as after every handler.
  s.form.PlanDecodeAhead();
  const auto tick = programStart + std::chrono::seconds(1);
  std::this_thread::sleep_until(tick);
  s.Handler([&] { s.form.Timer1Timer(); });
  const auto shown = Clock::now();
  if (!s.form.Image1.HasPicture()) std::fprintf(stderr, "no picture\n");
  std::printf("first_ms=%.1f late_ms=%.1f entries=%d hits=%d\n", Ms(shown - programStart), Ms(shown - tick),
              s.form.FileListBox1.Count(), s.form.DecodeAhead.Stats().hits);
  s.form.FormDestroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto programStart = Clock::now();
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--held" || a == "--soak" || a == "--first") {
      o.mode = a;
      o.dir = next();
    } else if (a == "--rate") {
      o.rate = std::atof(next().c_str());
    } else if (a == "--presses") {
      o.presses = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--dwell") {
      o.dwellMs = std::max(0, std::atoi(next().c_str()));
    } else if (a == "--seconds") {
      o.seconds = std::atof(next().c_str());
    } else if (a == "--idle") {
      o.idle = std::atof(next().c_str());
    } else if (a == "--policy") {
      o.policy = next();
    } else if (a == "--depth") {
      o.depth = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--random") {
      o.random = true;
    } else if (a == "--burst") {
      o.burst = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--pause") {
      o.pauseMs = std::max(0, std::atoi(next().c_str()));
    } else if (a == "--no-ahead") {
      o.ahead = false;
    } else {
      o.mode.clear();
      break;
    }
  }
  if (o.mode.empty() || o.dir.empty()) {
    std::fprintf(stderr, "usage: bench_show --held DIR | --soak DIR | --first DIR [options]\n");
    return 2;
  }
  if (o.mode == "--held") return Held(o);
  if (o.mode == "--soak") return Soak(o);
  return First(o, programStart);
}
