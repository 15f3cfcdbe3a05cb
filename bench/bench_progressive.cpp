// The scans of a progressive JPEG file read into coefficients: our decoder
// on one thread against libjpeg's jpeg_read_coefficients, and against the
// whole decode as `djpeg -dct float` does it, in one process; or, with
// --exact, files through the slide loader on several threads against
// libjpeg's own picture.
//
//   bench_progressive [--runs N] FILE
//   bench_progressive --exact FILE...
//
// Prints: ours_ms=<median> library_ms=<jpeg_read_coefficients median>
// djpeg_ms=<whole libjpeg decode, float IDCT, rows dropped> ratio_library=
// ratio_djpeg= identical=<yes|no|refused> and ours by scan kind
// (dc_first, dc_refine, ac_first, ac_refine, in ms of the last run); then,
// on 1, 2, 4, 6 and all threads, the phases of a whole decode: the scans
// side by side and in step (scans_ms), the loader's whole decode fitted to
// the panel (whole_ms) and what the output pass adds to the scans
// (output_ms: the stripes that follow the scans run beside them; "-" on one
// thread, where the loader takes libjpeg's own road; unchunked_ms: the
// scans with no scan cut into chunks); then for each AC refinement scan
// (refine<i>) the skim that finds its chunks' starts against its decode,
// on one thread.
//
// --exact: each file decoded at its own size on 1, 2, 3, 6 and 15 threads
// and compared with what libjpeg gives with the loader's settings (float
// IDCT, block smoothing; grey quantised to 236 levels with Floyd-Steinberg
// dither), pixel for pixel; and read from the file fitted to the panel in
// the display format, as the viewer reads it, on 2 to 15 threads against
// the same on one. One line a file: "same" or where each decode first
// differs, and "ours" when our own progressive road takes it (else the
// loader hands it to libjpeg whole); then the totals:
// exact files=<n> decodes=<n> ours=<files> mismatches=<n>.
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
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include "bench/BenchSupport.h"
#include "image/jpeg/JpegCodec.h"
#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegScanWalk.h"
#include "io/FileByteSource.h"
#include "io/FileStream.h"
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

// The median time of `f`, or of the ms it gives.
template <class F>
double Median(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    if constexpr (std::is_same_v<decltype(f()), double>) {
      t.push_back(f());
    } else {
      f();
      t.push_back(Ms(a, Clock::now()));
    }
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The slide loader's decode of the bytes on `threads` threads, fitted to the
// panel, or at the file's own size; 24-bit rows.
Bitmap Load(const std::vector<uint8_t>& file, int threads, bool fitted) {
  DecodeOptions options;
  options.threads = threads;
  auto choose = [&](int w, int h) { return fitted ? bench::FitToPanel(w, h) : PictureSize{w, h}; };
  return DecodeJpegFitted(file.data(), file.size(), choose, PixelFormat::Bgr24, options);
}

// Each AC refinement scan's skim against its decode, on one thread.
bool Skims(const std::vector<uint8_t>& file, const jpegprog::Script& script, int runs) {
  bool ok = true;
  jpegprog::Coefficients c(script.frame);
  for (size_t s = 0; s < script.scans.size() && ok; ++s) {
    const jpegprog::Scan& scan = script.scans[s];
    if (jpegprog::Chunkable(scan)) {
      const jpegprog::ScanBounds bounds = jpegprog::MeasureScan(file.data(), scan);
      const std::vector<int> rows = {0, script.frame.comp[scan.comp[0]].heightInBlocks};
      const double skim = Median(runs, [&] {
        ok = jpegprog::SkimScan(file.data(), script, s, bounds, c, {}, rows,
                                [](size_t, const jpegprog::WalkState&) {}) &&
             ok;
      });
      // The decode writes the arrays: each run on a copy of them.
      jpegprog::Coefficients copy(script.frame);
      const double decode = Median(runs, [&] {
        std::memcpy(copy.Block(0, 0, 0), c.Block(0, 0, 0), c.Bytes());
        const auto a = Clock::now();
        ok = jpegprog::DecodeScan(file.data(), script, s, copy) && ok;
        return Ms(a, Clock::now());
      });
      std::printf("refine%zu skim_ms=%.1f decode_ms=%.1f\n", s, skim, decode);
    }
    ok = ok && jpegprog::DecodeScan(file.data(), script, s, c);
  }
  return ok;
}

// The scans alone on one thread by kind, against libjpeg; then the phases on
// each thread count. False when our decoder refuses the file.
bool Phases(const std::vector<uint8_t>& file, const jpegprog::Script& script, int runs) {
  double kinds[4] = {};  // by scan kind, in the last run
  bool ok = true;
  const double ours = Median(runs, [&] {
    std::fill(std::begin(kinds), std::end(kinds), 0.0);
    jpegprog::Coefficients c(script.frame);
    for (size_t s = 0; s < script.scans.size() && ok; ++s) {
      const auto a = Clock::now();
      ok = jpegprog::DecodeScan(file.data(), script, s, c);
      const jpegprog::Scan& scan = script.scans[s];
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
      script.scans.size());
  for (const unsigned threads : {1u, 2u, 4u, 6u, std::thread::hardware_concurrency()}) {
    const double scans =
        Median(runs, [&] { ok = jpegprog::DecodeAll(file.data(), file.size(), threads).has_value() && ok; });
    const double whole = Median(runs, [&] { Load(file, static_cast<int>(threads), true); });
    const double unchunked = Median(runs, [&] {
      ok = jpegprog::DecodeAll(file.data(), file.size(), threads, nullptr, 1).has_value() && ok;
    });
    char output[32] = "-";
    if (threads > 1) std::snprintf(output, sizeof output, "%.1f", whole - scans);
    std::printf(
        "threads=%u scans_ms=%.1f output_ms=%s whole_ms=%.1f ratio_library=%.2f ratio_djpeg=%.2f unchunked_ms=%.1f\n",
        threads, scans, output, whole, scans / library, whole / djpeg, unchunked);
  }
  return ok && Skims(file, script, runs);
}

// ------------------------------------------------------------ --exact

// A picture as its rows, one after the other, or the error that stopped it.
struct Picture {
  std::vector<uint8_t> rows;
  size_t rowBytes = 0;
  std::string error;
};

// The outcome of `decode()`, a Bitmap of 3 or 4 bytes a pixel.
template <class Decode>
Picture Outcome(Decode&& decode, size_t pixelBytes) {
  Picture p;
  try {
    const Bitmap b = decode();
    p.rowBytes = static_cast<size_t>(b.Width()) * pixelBytes;
    p.rows.resize(p.rowBytes * b.Height());
    for (int y = 0; y < b.Height(); ++y) std::memcpy(&p.rows[p.rowBytes * y], b.ScanLine(y), p.rowBytes);
  } catch (const EInvalidGraphic& e) {
    p.error = e.what();
  }
  return p;
}

// "" when equal, else where they first differ.
std::string Difference(const Picture& got, const Picture& want) {
  if (got.error != want.error) return "error \"" + got.error + "\" against \"" + want.error + "\"";
  if (got.rowBytes != want.rowBytes || got.rows.size() != want.rows.size()) return "size";
  for (size_t at = 0; at < want.rows.size(); at += want.rowBytes)
    if (std::memcmp(&got.rows[at], &want.rows[at], want.rowBytes) != 0) return "row " + std::to_string(at / want.rowBytes);
  return "";
}

// libjpeg's picture of the file with the loader's settings, as 24-bit
// (blue, green, red) rows; nothing when the library fails on it, or for a
// layout other than grey or YCbCr/RGB.
std::optional<Picture> LibraryPicture(const std::vector<uint8_t>& file) {
  Picture out;
  std::vector<JSAMPLE> row;
  bool taken = false;
  const bool ok = test::WithLibraryDecoder(file.data(), file.size(), [&](jpeg_decompress_struct& d) {
    const bool grey = d.num_components == 1;
    if (!grey && !(d.num_components == 3 && d.out_color_space == JCS_RGB)) return;
    bench::UseDjpegSettings(d, grey);  // block smoothing is on by default, as in the loader
    jpeg_start_decompress(&d);
    const size_t w = d.output_width;
    out.rowBytes = w * 3;
    out.rows.resize(out.rowBytes * d.output_height);
    row.resize(w * d.output_components);
    JSAMPROW r = row.data();
    while (d.output_scanline < d.output_height) {
      uint8_t* o = &out.rows[d.output_scanline * out.rowBytes];
      jpeg_read_scanlines(&d, &r, 1);
      for (size_t x = 0; x < w; ++x, o += 3) {
        if (grey) {
          o[0] = o[1] = o[2] = d.colormap[0][row[x]];
        } else {
          o[0] = row[x * 3 + 2];
          o[1] = row[x * 3 + 1];
          o[2] = row[x * 3];
        }
      }
    }
    jpeg_finish_decompress(&d);
    taken = true;
  });
  if (!ok || !taken) return std::nullopt;
  return out;
}

// The slide loader's decode of the file as the viewer reads one, from the
// file, fitted to the panel in the display format.
Bitmap LoadFromFile(const char* path, int threads) {
  DecodeOptions options;
  options.threads = threads;
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  const TFileByteSource source(in);
  return LoadJpegFitted(source, bench::FitToPanel, PixelFormat::Bgrx32, options);
}

// One file on every thread count, at its own size from memory against
// libjpeg's picture (the one-thread decode for a layout the reference
// does not take), and fitted from the file against the one-thread decode;
// each decode that differs, and the count of decodes.
int ExactFile(const char* path, int& decodes, int& ours) {
  constexpr int kThreads[] = {1, 2, 3, 6, 15};
  const std::vector<uint8_t> file = ReadFile(path);
  const std::optional<jpegprog::Script> script = jpegprog::ReadScript(file.data(), file.size());
  const bool road = script && script->complete && script->frame.components >= 3 &&
                    jpegprog::DecodeAll(file.data(), file.size(), 2).has_value();
  ours += road;
  std::optional<Picture> want = LibraryPicture(file);
  if (!want) want = Outcome([&] { return Load(file, 1, false); }, 3);
  const Picture fitted = Outcome([&] { return LoadFromFile(path, 1); }, 4);
  std::string verdict;
  int mismatches = 0;
  const auto check = [&](const Picture& got, const Picture& against, const std::string& what) {
    ++decodes;
    const std::string diff = Difference(got, against);
    if (diff.empty()) return;
    ++mismatches;
    verdict += (verdict.empty() ? "" : "; ") + what + ": " + diff;
  };
  for (const int threads : kThreads) {
    const std::string on = std::to_string(threads) + " threads";
    check(Outcome([&] { return Load(file, threads, false); }, 3), *want, on);
    if (threads > 1) check(Outcome([&] { return LoadFromFile(path, threads); }, 4), fitted, on + " fitted");
  }
  std::printf("exact %s: %s%s\n", path, verdict.empty() ? "same" : verdict.c_str(), road ? " (ours)" : "");
  return mismatches;
}

int Exact(int argc, char** argv) {
  int files = 0, decodes = 0, ours = 0, mismatches = 0;
  for (int i = 2; i < argc; ++i, ++files) mismatches += ExactFile(argv[i], decodes, ours);
  std::printf("exact files=%d decodes=%d ours=%d mismatches=%d\n", files, decodes, ours, mismatches);
  return mismatches ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--exact") == 0) return Exact(argc, argv);
  int runs = 5;
  int i = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    i = 3;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: bench_progressive [--runs N] FILE\n       bench_progressive --exact FILE...\n");
    return 2;
  }
  const std::vector<uint8_t> file = ReadFile(argv[i]);
  const std::optional<jpegprog::Script> script = jpegprog::ReadScript(file.data(), file.size());
  if (!script) {
    std::printf("refused\n");
    return 1;
  }
  return Phases(file, *script, runs) ? 0 : 1;
}
