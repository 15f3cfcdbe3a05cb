// Times "file to fitted 800 x 600 picture" as the slide loader does it, and
// the peak memory that costs; or, as the peer, a plain libjpeg program with
// djpeg's settings timed the same way in the same kind of process.
//
//   bench_load [--runs N] [--threads T] FILE
//                                     .jpg/.jpeg through the JPEG reader,
//                                     .bmp through the BMP reader; T as
//                                     DecodeOptions::threads (0: automatic)
//   bench_load [--runs N] --djpeg [--grey236] FILE
//                                     what `djpeg -dct float -ppm` does
//                                     (with --grey236: `-colors 236 -onepass
//                                     -dither fs`), rows dropped, not written
//   bench_load --make-ppm W H OUT     a noisy-ish test picture
//   bench_load --make-bmp IN.ppm OUT  the same pixels as a 24-bit BMP
//   bench_load --make-hostile header W H OUT
//                                     a greyscale header claiming W x H, no data
//   bench_load --make-hostile scans W H N OUT
//                                     a progressive greyscale W x H file grown
//                                     to N scans with empty ones
//   bench_load --make-hostile unsynced W H OUT
//                                     a baseline 4:4:4 W x H file of MCUs of 9
//                                     bits each, all zero bits: a parse from
//                                     any other bit never meets the true one
//
// A picture the reader refuses is timed to the refusal (refused=<message>).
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
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/BenchSupport.h"
#include "image/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "image/jpeg/JpegCodec.h"
#include "image/ImageErrors.h"
#include "io/FileByteSource.h"
#include "io/FileStream.h"
#include "tests/support/JpegFixtures.h"

namespace {

using namespace mivrel;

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

// djpeg's decode loop: stdio source, float IDCT, one row per call as its PPM
// writer asks; fatal errors end the program as in djpeg.
void DjpegDecode(const std::string& path, bool grey236, PictureSize& size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  bench::UseDjpegSettings(d, grey236);
  jpeg_start_decompress(&d);
  std::vector<uint8_t> row(static_cast<size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  size = {static_cast<int>(d.output_width), static_cast<int>(d.output_height)};
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
}

int BenchDjpeg(const std::string& path, int runs, bool grey236) {
  PictureSize size{};
  const long before = PeakRssKb();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    DjpegDecode(path, grey236, size);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const long after = PeakRssKb();
  std::sort(ms.begin(), ms.end());
  std::printf("median_ms=%.1f peak_mb=%.1f size=%dx%d fitted=%dx%d\n", ms[ms.size() / 2],
              static_cast<double>(after - before) / 1024.0, size.width, size.height, size.width, size.height);
  return 0;
}

// ------------------------------------------------------------ hostile files

// A greyscale w x h file of steps with a little noise, at the library's
// default quality.
std::vector<uint8_t> Encode(int w, int h, bool progressive) {
  uint32_t seed = 1;
  return test::EncodeJpeg({w, h, 1, 1, 1, 0, 0, progressive, 75}, [&](int y, uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>((x + y) / 16 + (seed >> 29));
    }
  });
}

int MakeHostile(int argc, char** argv) {
  const std::string kind = argv[2];
  std::vector<uint8_t> bytes;
  if (kind == "header" && argc == 6) {
    bytes = test::HeaderOnlyJpeg(std::atoi(argv[3]), std::atoi(argv[4]), {16, 16, 1, 1, 1, 0, 0, false, 75});
  } else if (kind == "scans" && argc == 7) {
    bytes = test::ManyScansJpeg(Encode(std::atoi(argv[3]), std::atoi(argv[4]), true), std::atoi(argv[5]));
  } else if (kind == "unsynced" && argc == 6) {
    bytes = test::NeverInStepJpeg(std::atoi(argv[3]), std::atoi(argv[4]));
  } else {
    std::fprintf(stderr, "usage: bench_load --make-hostile header W H OUT | scans W H N OUT | unsynced W H OUT\n");
    return 2;
  }
  FILE* f = std::fopen(argv[argc - 1], "wb");
  if (!f) return 1;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ ours

int Bench(const std::string& path, int runs, int threads) {
  const std::string ext = UpperExtension(path);
  const bool bmp = ext == ".BMP";
  if (!bmp && ext != ".JPG" && ext != ".JPEG") {
    std::fprintf(stderr, "bench_load: %s is neither .jpg, .jpeg nor .bmp\n", path.c_str());
    return 2;
  }
  PictureSize source{}, fitted{};
  auto choose = [&](int w, int h) {
    source = {w, h};
    fitted = bench::FitToPanel(w, h);
    return fitted;
  };
  const long before = PeakRssKb();
  std::vector<double> ms;
  std::string refused;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    DecodeOptions options;
    options.threads = threads;
    Bitmap b;
    try {
      TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
      const TFileByteSource source(in);
      b = bmp ? LoadBmpFitted(source, choose, PixelFormat::Bgrx32, options)
              : LoadJpegFitted(source, choose, PixelFormat::Bgrx32, options);
    } catch (const EInvalidGraphic& e) {
      // Refused: the time to the refusal is the figure.
      refused = e.Message();
    }
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (refused.empty() && (b.Width() != fitted.width || b.Height() != fitted.height)) {
      std::fprintf(stderr, "bench_load: wrong fitted size\n");
      return 1;
    }
  }
  const long after = PeakRssKb();
  std::sort(ms.begin(), ms.end());
  std::printf("median_ms=%.1f peak_mb=%.1f size=%dx%d fitted=%dx%d%s%s\n", ms[ms.size() / 2],
              static_cast<double>(after - before) / 1024.0, source.width, source.height, fitted.width,
              fitted.height, refused.empty() ? "" : " refused=", refused.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::strcmp(argv[1], "--make-ppm") == 0)
      return MakePpm(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--make-bmp") == 0) return MakeBmp(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--make-hostile") == 0) return MakeHostile(argc, argv);
    int runs = 5;
    int threads = 0;
    bool djpeg = false, grey236 = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
      const std::string a = argv[arg];
      if (a == "--runs" && arg + 1 < argc - 1) {
        runs = std::max(1, std::atoi(argv[++arg]));
      } else if (a == "--threads" && arg + 1 < argc - 1) {
        threads = std::max(0, std::atoi(argv[++arg]));
      } else if (a == "--djpeg") {
        djpeg = true;
      } else if (a == "--grey236") {
        grey236 = true;
      } else {
        break;
      }
    }
    if (arg != argc - 1) {
      std::fprintf(stderr,
                   "usage: bench_load [--runs N] [--threads T] FILE\n"
                   "       bench_load [--runs N] --djpeg [--grey236] FILE\n"
                   "       bench_load --make-ppm W H OUT.ppm\n"
                   "       bench_load --make-bmp IN.ppm OUT.bmp\n");
      return 2;
    }
    if (djpeg) return BenchDjpeg(argv[arg], runs, grey236);
    return Bench(argv[arg], runs, threads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_load: %s\n", e.what());
    return 1;
  }
}
