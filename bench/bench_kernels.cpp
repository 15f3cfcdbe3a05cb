// The effect and turn kernels alone, on a 1920 x 1080 24-bit picture, beside
// a memcpy of the same bytes in the same run: the ratio says how far each
// kernel is from moving the bytes once.
//
//   bench_kernels [--runs N]
//
// Each kernel runs over the whole picture as the effects and the turn run
// it (row by row through the row function; the turn into a fresh bitmap),
// without the conversions and hand-overs around it. Each figure is the
// median of N runs (default 25). Prints one row per kernel and machine form
// (the portable one, and the AVX2 one where the machine has it; negative is
// one source built for both, chosen at load): name, ms, memcpy ms, ratio
// (kernel / memcpy), form.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"
#include "image/Bitmap.h"
#include "imageops/EffectBass.h"
#include "imageops/Effects.h"
#include "imageops/KernelForms.h"

namespace {

using namespace mivrel;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

double MedianMs(int runs, const std::function<void()>& body) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

volatile uint8_t g_sink;

void RunRows(EffectRowFn effect, const Bitmap& source, Bitmap& destination) {
  const int h = source.Height();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = source.ScanLine(y);
    effect(row, y + 1 < h ? source.ScanLine(y + 1) : row, destination.ScanLine(y), source.Width());
  }
  g_sink = destination.ScanLine(h / 2)[0];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 25;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
  const Bitmap source = bench::PhotoLike(kWidth, kHeight, PixelFormat::Bgr24);
  Bitmap destination(kWidth, kHeight, PixelFormat::Bgr24);
  Bitmap turned(kHeight, kWidth, PixelFormat::Bgr24);
  const size_t bytes = source.SizeBytes();
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0);

  std::vector<uint8_t*> turnedRows(kWidth);
  for (int x = 0; x < kWidth; ++x) turnedRows[static_cast<size_t>(x)] = turned.ScanLine(x);

  struct Kernel {
    const char* name;
    const char* form;
    std::function<void()> body;
  };
  std::vector<Kernel> kernels;
  std::vector<const KernelForm*> forms{&PortableKernels()};
  if (const KernelForm* avx2 = Avx2Kernels()) forms.push_back(avx2);
  for (const KernelForm* f : forms)
    kernels.push_back({"sepia", f->name, [&, f] { RunRows(f->sepia, source, destination); }});
  kernels.push_back({"negative", __builtin_cpu_supports("avx2") ? "avx2" : "default",
                     [&] { RunRows(NegativeRow, source, destination); }});
  for (const KernelForm* f : forms)
    kernels.push_back({"emboss", f->name, [&, f] { RunRows(f->emboss, source, destination); }});
  for (const KernelForm* f : forms)
    kernels.push_back({"turn", f->name, [&, f] {
                         f->turn(source, turnedRows.data());
                         g_sink = turned.ScanLine(kWidth / 2)[0];
                       }});
  std::printf("%-9s %-9s %9s %10s %7s %s\n", "size", "kernel", "ms", "memcpy ms", "ratio", "form");
  for (const Kernel& k : kernels) {
    k.body();  // pages touched once before timing
    const double t = MedianMs(runs, k.body);
    // memcpy of the bytes the kernel reads, timed in between so both see
    // the same state of the machine.
    const double m = MedianMs(runs, [&] {
      std::memcpy(to.data(), from.data(), bytes);
      g_sink = to[bytes / 2];
    });
    std::printf("%dx%d %-9s %9.3f %10.3f %7.2f %s\n", kWidth, kHeight, k.name, t, m, t / m, k.form);
  }
  return 0;
}
