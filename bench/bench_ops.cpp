// Speed of the image operations on pictures of screen sizes, beside a plain
// memcpy of the same bytes in the same run, so figures from different
// machines can be compared by their ratio.
//
//   bench_ops [--runs N]
//
// Sepia, negative, emboss and the quarter turn run through the window's
// handlers on a picture in the display's 32-bit format, as a shown slide
// holds it (the 24-bit copy each makes is part of the cost); the encoders
// take the 24-bit picture an operation leaves, as saving does. Each figure
// is the median of N runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "bench/BenchSupport.h"
#include "image/bmp/BmpCodec.h"
#include "image/jpeg/JpegCodec.h"

namespace {

using namespace mivrel;
using Clock = std::chrono::steady_clock;

// Median seconds of `runs` calls of `body`, each after an untimed `prepare`.
double MedianSeconds(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = Clock::now();
    body();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

volatile uint8_t g_sink;

double MemcpySeconds(int runs, size_t bytes) {
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  return MedianSeconds(runs, [] {}, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    g_sink = to[bytes / 2];
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

  std::printf("%-9s %-10s %10s %12s %9s\n", "size", "operation", "MP/s", "memcpy MP/s", "ratio");
  for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
    const double mp = w * static_cast<double>(h) / 1e6;
    const Bitmap slide = bench::PhotoLike(w, h);
    const Bitmap picture24 = slide.ConvertedTo24();
    bench::BenchToolkit ui(MsgResult::Ok, true);
    TSlideForm form(ui);
    std::vector<uint8_t> out;

    struct Op {
      const char* name;
      const Bitmap* input;
      std::function<void()> body;
    };
    const Op ops[] = {
        {"sepia", &slide, [&] { form.SepiaClick(); }},
        {"negative", &slide, [&] { form.NegaPojiClick(); }},
        {"emboss", &slide, [&] { form.EnbosClick(); }},
        {"rotate", &slide, [&] { form.Rotate90Click(); }},
        {"bmp save", &picture24, [&] { out = EncodeBmp24(picture24); }},
        {"jpeg save", &picture24, [&] { out = EncodeJpeg(picture24); }},
    };
    char size[16];
    std::snprintf(size, sizeof size, "%dx%d", w, h);
    for (const Op& op : ops) {
      const double t = MedianSeconds(runs, [&] { form.Image1.SetPicture(slide.Clone()); }, op.body);
      // memcpy of the bytes the operation starts from, timed in between so
      // both see the same state of the machine.
      const double m = MemcpySeconds(runs, op.input->SizeBytes());
      std::printf("%-9s %-10s %10.1f %12.1f %9.4f\n", size, op.name, mp / t, mp / m, m / t);
    }
  }
  return 0;
}
