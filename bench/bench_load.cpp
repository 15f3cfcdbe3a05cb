// Times "file to fitted 800 x 600 picture" as the slide loader does it, and
// the peak memory that costs.
//
//   bench_load [--runs N] FILE        .jpg/.jpeg through the JPEG reader,
//                                     .bmp through the BMP reader
//   bench_load --make-ppm W H OUT     a noisy-ish test picture
//   bench_load --make-bmp IN.ppm OUT  the same pixels as a 24-bit BMP
//
// Prints: median_ms=<ms> peak_mb=<MB above the process before the first load>
// size=<W>x<H> fitted=<W>x<H>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/BmpCodec.h"
#include "platform/Errors.h"
#include "platform/JpegCodec.h"

namespace {

using namespace mivrel;

constexpr int kPanelW = 800, kPanelH = 600;

// The fit rule without enlargement, in extended precision.
PictureSize Fit(int w, int h) {
  if (w <= 0 || h <= 0) throw EInvalidGraphic("empty picture");
  const long double byH = static_cast<long double>(kPanelH) / h;
  const long double byW = static_cast<long double>(kPanelW) / w;
  long double ratio = byW >= byH ? byH : byW;
  if (ratio > 1) ratio = 1;
  const int fh = static_cast<int>(h * ratio);
  const int fw = static_cast<int>(w * ratio);
  return {fw, fh};
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string UpperExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string e = path.substr(dot);
  for (char& c : e)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return e;
}

int MakePpm(int w, int h, const char* out) {
  FILE* f = std::fopen(out, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      // Smooth shapes with some noise: compresses like a photograph, not like
      // pure noise or a flat field.
      const int r = (x * 255 / w) + noise;
      const int g = (y * 255 / h) + noise;
      const int b = (((x / 97) ^ (y / 61)) & 1 ? 200 : 60) + noise;
      uint8_t* p = &row[static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

void PutLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A plain 24-bit BMP written here, so the benchmark's input does not depend
// on the writer under test.
int MakeBmp(const char* in, const char* out) {
  FILE* f = std::fopen(in, "rb");
  if (!f) return 1;
  int w = 0, h = 0, max = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &max) != 3 || max != 255 || w <= 0 || h <= 0) return 1;
  std::fgetc(f);
  const size_t rowIn = static_cast<size_t>(w) * 3;
  const size_t rowOut = (rowIn + 3) / 4 * 4;
  std::vector<uint8_t> pixels(rowIn * h);
  if (std::fread(pixels.data(), 1, pixels.size(), f) != pixels.size()) return 1;
  std::fclose(f);
  std::vector<uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  PutLe(head, static_cast<uint32_t>(54 + rowOut * h), 4);
  PutLe(head, 0, 4);
  PutLe(head, 54, 4);
  PutLe(head, 40, 4);
  PutLe(head, static_cast<uint32_t>(w), 4);
  PutLe(head, static_cast<uint32_t>(h), 4);
  PutLe(head, 1, 2);
  PutLe(head, 24, 2);
  PutLe(head, 0, 4);
  PutLe(head, static_cast<uint32_t>(rowOut * h), 4);
  for (int i = 0; i < 4; ++i) PutLe(head, 0, 4);
  FILE* o = std::fopen(out, "wb");
  if (!o) return 1;
  std::fwrite(head.data(), 1, head.size(), o);
  std::vector<uint8_t> row(rowOut, 0);
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* s = &pixels[rowIn * y];
    for (int x = 0; x < w; ++x) {
      row[x * 3] = s[x * 3 + 2];
      row[x * 3 + 1] = s[x * 3 + 1];
      row[x * 3 + 2] = s[x * 3];
    }
    std::fwrite(row.data(), 1, row.size(), o);
  }
  return std::fclose(o) == 0 ? 0 : 1;
}

int Bench(const std::string& path, int runs) {
  const std::string ext = UpperExtension(path);
  const bool bmp = ext == ".BMP";
  if (!bmp && ext != ".JPG" && ext != ".JPEG") {
    std::fprintf(stderr, "bench_load: %s is neither .jpg, .jpeg nor .bmp\n", path.c_str());
    return 2;
  }
  PictureSize source{}, fitted{};
  auto choose = [&](int w, int h) {
    source = {w, h};
    fitted = Fit(w, h);
    return fitted;
  };
  const long before = PeakRssKb();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Bitmap b = bmp ? LoadBmpFitted(path, choose) : LoadJpegFitted(path, choose);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (b.Width() != fitted.width || b.Height() != fitted.height) {
      std::fprintf(stderr, "bench_load: wrong fitted size\n");
      return 1;
    }
  }
  const long after = PeakRssKb();
  std::sort(ms.begin(), ms.end());
  std::printf("median_ms=%.1f peak_mb=%.1f size=%dx%d fitted=%dx%d\n", ms[ms.size() / 2],
              static_cast<double>(after - before) / 1024.0, source.width, source.height, fitted.width,
              fitted.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::strcmp(argv[1], "--make-ppm") == 0)
      return MakePpm(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--make-bmp") == 0) return MakeBmp(argv[2], argv[3]);
    int runs = 5;
    int arg = 1;
    if (argc == 4 && std::strcmp(argv[1], "--runs") == 0) {
      runs = std::max(1, std::atoi(argv[2]));
      arg = 3;
    }
    if (arg != argc - 1) {
      std::fprintf(stderr,
                   "usage: bench_load [--runs N] FILE\n"
                   "       bench_load --make-ppm W H OUT.ppm\n"
                   "       bench_load --make-bmp IN.ppm OUT.bmp\n");
      return 2;
    }
    return Bench(argv[arg], runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_load: %s\n", e.what());
    return 1;
  }
}
