// The scans of a progressive JPEG file read into coefficients: our decoder
// on one thread against libjpeg's jpeg_read_coefficients, and against the
// whole decode as `djpeg -dct float` does it, in one process.
//
//   bench_progressive [--runs N] FILE
//
// Prints: ours_ms=<median> library_ms=<jpeg_read_coefficients median>
// djpeg_ms=<whole libjpeg decode, float IDCT, rows dropped> ratio_library=
// ratio_djpeg= identical=<yes|no|refused> and ours by scan kind
// (dc_first, dc_refine, ac_first, ac_refine, in ms of the last run); then
// whole decodes with the scans side by side and in step on 1, 2, 4, 6 and
// all threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "image/jpeg/JpegProgressive.h"
#include "tests/support/JpegFixtures.h"

namespace {

using namespace mivrel;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// libjpeg over the file: coefficients only, or the whole decode to rows.
// Checks `ours` against its coefficients when given; false when it fails.
bool Library(const std::vector<uint8_t>& file, bool whole, const jpegprog::Coefficients* ours, bool* same) {
  std::vector<JSAMPLE> row;
  return test::WithLibraryDecoder(file.data(), file.size(), [&](jpeg_decompress_struct& d) {
    if (whole) {
      d.dct_method = JDCT_FLOAT;
      jpeg_start_decompress(&d);
      row.resize(static_cast<size_t>(d.output_width) * d.output_components);
      JSAMPROW r = row.data();
      while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, &r, 1);
      jpeg_finish_decompress(&d);
      return;
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    if (!ours || !same) return;
    *same = true;
    for (int ci = 0; ci < d.num_components && *same; ++ci) {
      const jpeg_component_info& c = d.comp_info[ci];
      for (JDIMENSION y = 0; y < c.height_in_blocks && *same; ++y) {
        JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci], y, 1, FALSE);
        *same = std::memcmp(rows[0], ours->Block(ci, static_cast<int>(y), 0), c.width_in_blocks * 128) == 0;
      }
    }
  });
}

template <class F>
double Median(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(Ms(a, Clock::now()));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int i = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    i = 3;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: bench_progressive [--runs N] FILE\n");
    return 2;
  }
  std::ifstream in(argv[i], std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<jpegprog::Script> script = jpegprog::ReadScript(file.data(), file.size());
  if (!script) {
    std::printf("refused\n");
    return 1;
  }
  // By scan kind, in the last run.
  double kinds[4] = {};
  bool ok = true;
  const double ours = Median(runs, [&] {
    std::fill(std::begin(kinds), std::end(kinds), 0.0);
    jpegprog::Coefficients c(script->frame);
    for (size_t s = 0; s < script->scans.size() && ok; ++s) {
      const auto a = Clock::now();
      ok = jpegprog::DecodeScan(file.data(), *script, s, c);
      const jpegprog::Scan& scan = script->scans[s];
      kinds[(scan.IsDc() ? 0 : 2) + (scan.IsRefinement() ? 1 : 0)] += Ms(a, Clock::now());
    }
  });
  const double library = Median(runs, [&] { Library(file, false, nullptr, nullptr); });
  const double djpeg = Median(runs, [&] { Library(file, true, nullptr, nullptr); });
  const char* identical = "refused";
  if (ok) {
    const std::optional<jpegprog::Coefficients> all = jpegprog::DecodeAll(file.data(), file.size());
    bool same = false;
    identical = all && Library(file, false, &*all, &same) && same ? "yes" : "no";
  }
  std::printf(
      "ours_ms=%.1f library_ms=%.1f djpeg_ms=%.1f ratio_library=%.2f ratio_djpeg=%.2f identical=%s "
      "dc_first=%.1f dc_refine=%.1f ac_first=%.1f ac_refine=%.1f scans=%zu\n",
      ours, library, djpeg, ours / library, ours / djpeg, identical, kinds[0], kinds[1], kinds[2], kinds[3],
      script->scans.size());
  // The scans side by side and in step, whole decodes from the bytes.
  for (const unsigned threads : {1u, 2u, 4u, 6u, std::thread::hardware_concurrency()}) {
    const double t = Median(runs, [&] { ok = jpegprog::DecodeAll(file.data(), file.size(), threads).has_value() && ok; });
    std::printf("threads=%u ours_ms=%.1f ratio_library=%.2f ratio_djpeg=%.2f\n", threads, t, t / library, t / djpeg);
  }
  return ok ? 0 : 1;
}
