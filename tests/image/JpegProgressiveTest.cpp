// Our progressive entropy decoder against libjpeg's jpeg_read_coefficients:
// the same coefficients in every block, after every scan, for scripts of
// every kind, every sampling, qualities and restart intervals; damaged
// copies either give libjpeg's coefficients or are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "image/jpeg/JpegProgressive.h"
#include "image/Stretch.h"
#include "image/jpeg/JpegParallel.h"
#include "image/jpeg/JpegRecode.h"
#include "image/jpeg/JpegScanWalk.h"
#include "support/JpegFixtures.h"
#include "support/JpegOutcome.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using jpegprog::Coefficients;
using test::JpegLayout;

// ------------------------------------------------------------ scripts

jpeg_scan_info S(std::initializer_list<int> comps, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = static_cast<int>(comps.size());
  int i = 0;
  for (int c : comps) s.component_index[i++] = c;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

using Script = std::vector<jpeg_scan_info>;

// Successive approximation alone: every band whole, refined twice.
Script Approximation(int components) {
  Script s;
  s.push_back(components == 1 ? S({0}, 0, 0, 0, 1) : S({0, 1, 2}, 0, 0, 0, 1));
  for (int ah = 0; ah <= 2; ++ah)
    for (int c = 0; c < components; ++c)
      s.push_back(S({c}, 1, 63, ah == 0 ? 0 : 3 - ah, 2 - ah));
  s.push_back(components == 1 ? S({0}, 0, 0, 1, 0) : S({0, 1, 2}, 0, 0, 1, 0));
  return s;
}

// Spectral selection alone.
Script Spectral(int components) {
  Script s;
  s.push_back(components == 1 ? S({0}, 0, 0, 0, 0) : S({0, 1, 2}, 0, 0, 0, 0));
  s.push_back(S({0}, 1, 5, 0, 0));
  s.push_back(S({0}, 6, 20, 0, 0));
  s.push_back(S({0}, 21, 63, 0, 0));
  for (int c = 1; c < components; ++c) s.push_back(S({c}, 1, 63, 0, 0));
  return s;
}

// DC one component at a time, first and refinement.
Script SeparateDc() {
  return {S({0}, 0, 0, 0, 1), S({2}, 0, 0, 0, 1), S({1}, 0, 0, 0, 1), S({0}, 1, 63, 0, 1), S({1}, 1, 63, 0, 0),
          S({2}, 1, 63, 0, 0), S({1}, 0, 0, 1, 0), S({0}, 1, 63, 1, 0), S({0}, 0, 0, 1, 0), S({2}, 0, 0, 1, 0)};
}

// One scan for each coefficient of each component.
Script PerCoefficient(int components) {
  Script s;
  s.push_back(components == 1 ? S({0}, 0, 0, 0, 0) : S({0, 1, 2}, 0, 0, 0, 0));
  for (int k = 1; k < 64; ++k)
    for (int c = 0; c < components; ++c) s.push_back(S({c}, k, k, 0, 0));
  return s;
}

// Deep refinement chains, as some editors write: DC from bit 3, luma AC
// from bit 4, with bands that split differently on each pass.
Script DeepChains() {
  Script s = {S({0, 1, 2}, 0, 0, 0, 3), S({0}, 1, 5, 0, 4), S({0}, 6, 63, 0, 4), S({1}, 1, 63, 0, 2),
              S({2}, 1, 63, 0, 2), S({0, 1, 2}, 0, 0, 3, 2)};
  for (int ah = 4; ah >= 1; --ah) {
    s.push_back(S({0}, 1, 9, ah, ah - 1));
    s.push_back(S({0}, 10, 63, ah, ah - 1));
  }
  s.push_back(S({1}, 1, 63, 2, 1));
  s.push_back(S({2}, 1, 63, 2, 1));
  s.push_back(S({0, 1, 2}, 0, 0, 2, 1));
  s.push_back(S({1}, 1, 63, 1, 0));
  s.push_back(S({0, 1, 2}, 0, 0, 1, 0));
  s.push_back(S({2}, 1, 63, 1, 0));
  return s;
}

// ------------------------------------------------------------ the reference

// libjpeg's coefficients, component by component, blocks row by row over the
// whole arrays; nothing when the library fails on the file.
using Arrays = std::vector<std::vector<int16_t>>;

std::optional<Arrays> LibraryCoefficients(const std::vector<uint8_t>& file) {
  Arrays out;
  const bool ok = test::WithLibraryDecoder(file.data(), file.size(), [&](jpeg_decompress_struct& d) {
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    out.resize(static_cast<size_t>(d.num_components));
    for (int ci = 0; ci < d.num_components; ++ci) {
      const jpeg_component_info& comp = d.comp_info[ci];
      const auto round = [](JDIMENSION n, int by) { return static_cast<int>((n + by - 1) / by) * by; };
      const int wide = round(comp.width_in_blocks, comp.h_samp_factor);
      const int high = round(comp.height_in_blocks, comp.v_samp_factor);
      for (int row = 0; row < high; ++row) {
        JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci],
                                                     static_cast<JDIMENSION>(row), 1, FALSE);
        const auto* first = reinterpret_cast<const int16_t*>(rows[0]);
        out[static_cast<size_t>(ci)].insert(out[static_cast<size_t>(ci)].end(), first, first + wide * 64);
      }
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

// "" when ours equal the library's, else the first block that differs.
std::string Compare(const std::vector<uint8_t>& file, const Coefficients& ours, const Arrays& want) {
  const auto script = jpegprog::ReadScript(file.data(), file.size());
  if (!script) return "no script";
  const jpegprog::Frame& f = script->frame;
  if (static_cast<int>(want.size()) != f.components) return "component count";
  for (int ci = 0; ci < f.components; ++ci) {
    const jpegprog::FrameComponent& c = f.comp[ci];
    if (want[static_cast<size_t>(ci)].size() != static_cast<size_t>(c.blocksWide) * c.blocksHigh * 64)
      return "array size of component " + std::to_string(ci);
    for (int row = 0; row < c.blocksHigh; ++row)
      for (int col = 0; col < c.blocksWide; ++col) {
        const int16_t* w = &want[static_cast<size_t>(ci)][(static_cast<size_t>(row) * c.blocksWide + col) * 64];
        if (std::memcmp(ours.Block(ci, row, col), w, 128) != 0)
          return "component " + std::to_string(ci) + " block " + std::to_string(row) + "," + std::to_string(col);
      }
  }
  return "";
}

// The file cut after its first `scans` scans, with an end-of-image marker.
std::vector<uint8_t> FirstScans(const std::vector<uint8_t>& file, size_t scans) {
  size_t at = 2;
  for (size_t n = 0; n <= scans; ++n) at = test::FindJpegMarker(file, 0xDA, at) + 2;
  std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at - 2));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  return cut;
}

size_t ScanCount(const std::vector<uint8_t>& file) {
  size_t n = 0;
  for (size_t i = 2; i + 1 < file.size(); ++i) n += file[i] == 0xFF && file[i + 1] == 0xDA;
  return n;
}

// ------------------------------------------------------------ the cases

struct Case {
  const char* name;
  int width, height, hSamp, vSamp, components, quality;
  unsigned restartMcus;
  Script script;  // empty: libjpeg's default
  bool ramp = false;  // the smooth picture: long end-of-band runs
};

std::vector<Case> Cases() {
  std::vector<Case> c = {
      {"default 4:2:0", 203, 157, 2, 2, 3, 85, 0, {}},
      {"default 4:4:4 q100", 120, 88, 1, 1, 3, 100, 0, {}},
      {"default 4:2:2 q50", 161, 97, 2, 1, 3, 50, 0, {}},
      {"default 4:4:0", 99, 131, 1, 2, 3, 75, 0, {}},
      {"default grey", 177, 65, 1, 1, 1, 90, 0, {}},
      {"default grey q100", 64, 64, 1, 1, 1, 100, 0, {}},
      {"restarts every MCU", 75, 61, 2, 2, 3, 90, 1, {}},
      {"restarts every 7", 203, 157, 2, 1, 3, 85, 7, {}},
      {"restarts grey every 5", 90, 47, 1, 1, 1, 80, 5, {}},
      {"approximation 4:2:0", 150, 110, 2, 2, 3, 95, 0, Approximation(3)},
      {"approximation grey", 130, 70, 1, 1, 1, 100, 0, Approximation(1)},
      {"approximation restarts", 130, 70, 1, 2, 3, 60, 3, Approximation(3)},
      {"spectral 4:2:2", 140, 100, 2, 1, 3, 85, 0, Spectral(3)},
      {"spectral grey", 100, 60, 1, 1, 1, 70, 0, Spectral(1)},
      {"separate DC 4:2:0", 170, 90, 2, 2, 3, 90, 0, SeparateDc()},
      {"separate DC restarts", 170, 90, 1, 1, 3, 90, 4, SeparateDc()},
      {"per coefficient 4:4:4", 48, 40, 1, 1, 3, 95, 0, PerCoefficient(3)},
      {"per coefficient grey", 56, 24, 1, 1, 1, 100, 2, PerCoefficient(1)},
      {"deep chains 4:2:0", 181, 133, 2, 2, 3, 100, 0, DeepChains()},
      {"deep chains 4:4:0 q50", 120, 90, 1, 2, 3, 50, 0, DeepChains()},
      {"deep chains restarts", 120, 90, 2, 2, 3, 98, 2, DeepChains()},
      {"smooth approximation", 160, 120, 2, 2, 3, 50, 0, Approximation(3), true},
      {"smooth grey restarts every 3", 136, 96, 1, 1, 1, 50, 3, {}, true},
  };
  return c;
}

// A progressive layout of the fixture picture.
JpegLayout Progressive(int width, int height, int hSamp, int vSamp, int components) {
  JpegLayout l = test::LayoutOf(width, height, hSamp, vSamp, components);
  l.progressive = true;
  return l;
}

std::vector<uint8_t> Encode(const Case& c) {
  JpegLayout l = Progressive(c.width, c.height, c.hSamp, c.vSamp, c.components);
  l.quality = c.quality;
  l.restartMcus = c.restartMcus;
  l.ramp = c.ramp;
  return test::EncodeJpeg(l, &c.script);
}

// Threads and chunks a refinement scan is cut into (0: as many as the
// threads call for; 1: none).
constexpr std::pair<unsigned, unsigned> kThreadsAndChunks[] = {{1, 0}, {2, 2}, {3, 5}, {6, 16}, {16, 0}, {6, 1}};

TEST(JpegProgressive, CoefficientsAfterEveryScanAreTheLibrarys) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const size_t scans = ScanCount(file);
    ASSERT_GE(scans, 2u);
    // Every scan for the short scripts; a spread of them for the long ones.
    const size_t step = scans > 20 ? scans / 10 : 1;
    for (size_t n = 1; n <= scans; n += (n + step > scans && n < scans) ? scans - n : step) {
      SCOPED_TRACE("scans " + std::to_string(n));
      const std::vector<uint8_t> part = n == scans ? file : FirstScans(file, n);
      const std::optional<Arrays> want = LibraryCoefficients(part);
      ASSERT_TRUE(want.has_value());
      // One thread, and the scans side by side and in step, the
      // refinement scans cut into chunks of block rows.
      for (const auto& [threads, chunks] : kThreadsAndChunks) {
        const std::optional<Coefficients> ours =
            jpegprog::DecodeAll(part.data(), part.size(), threads, nullptr, chunks);
        ASSERT_TRUE(ours.has_value()) << threads << " threads, " << chunks << " chunks";
        EXPECT_EQ(Compare(part, *ours, *want), "") << threads << " threads, " << chunks << " chunks";
      }
    }
  }
}

// The AC refinement loops built for any x86-64 give the same coefficients
// as those built for machines with BMI2, where this one has it.
TEST(JpegProgressive, LoopsForAnyMachineGiveTheLibrarysCoefficients) {
  jpegprog::RunLoopsForAnyX86(true);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const std::optional<Arrays> want = LibraryCoefficients(file);
    ASSERT_TRUE(want.has_value());
    for (const auto& [threads, chunks] : {std::pair{1u, 0u}, {6u, 7u}}) {
      const std::optional<Coefficients> ours = jpegprog::DecodeAll(file.data(), file.size(), threads, nullptr, chunks);
      ASSERT_TRUE(ours.has_value()) << threads << " threads";
      EXPECT_EQ(Compare(file, *ours, *want), "") << threads << " threads";
    }
  }
  jpegprog::RunLoopsForAnyX86(false);
}

// Every chunk count from 2 to 16 at several thread counts, on files whose
// chunks start inside end-of-band runs and inside restart intervals (the
// skim's states show they do).
TEST(JpegProgressive, ChunksStartingInsideRunsAndIntervalsGiveTheLibrarysCoefficients) {
  bool inRun = false, inInterval = false;
  for (const Case& c : Cases()) {
    if (!c.ramp) continue;
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const std::optional<Arrays> want = LibraryCoefficients(file);
    ASSERT_TRUE(want.has_value());
    const std::optional<jpegprog::Script> script = jpegprog::ReadScript(file.data(), file.size());
    ASSERT_TRUE(script.has_value());
    // A boundary at every row of each refinement scan, after the whole
    // decode of the scans before it.
    Coefficients before(script->frame);
    for (size_t i = 0; i < script->scans.size(); ++i) {
      const jpegprog::Scan& scan = script->scans[i];
      if (jpegprog::Chunkable(scan)) {
        std::vector<int> rows;
        for (int r = 0; r <= script->frame.comp[scan.comp[0]].heightInBlocks; ++r) rows.push_back(r);
        const auto found = [&](size_t, const jpegprog::WalkState& at) {
          inRun |= at.eobrun > 0;
          inInterval |= scan.restartInterval && at.left != 0;
        };
        ASSERT_TRUE(jpegprog::SkimScan(file.data(), *script, i, jpegprog::MeasureScan(file.data(), scan), before, {},
                                       rows, found));
      }
      ASSERT_TRUE(jpegprog::DecodeScan(file.data(), *script, i, before));
    }
    for (const unsigned threads : {2u, 3u, 6u, 16u})
      for (unsigned chunks = 2; chunks <= 16; ++chunks) {
        const std::optional<Coefficients> ours =
            jpegprog::DecodeAll(file.data(), file.size(), threads, nullptr, chunks);
        ASSERT_TRUE(ours.has_value()) << threads << " threads, " << chunks << " chunks";
        EXPECT_EQ(Compare(file, *ours, *want), "") << threads << " threads, " << chunks << " chunks";
      }
  }
  EXPECT_TRUE(inRun);
  EXPECT_TRUE(inInterval);
}

// A skim kept a row or two ahead of the skim reading its masks, on whole
// files and on damaged ones (either skim may stop first), at several thread
// and chunk counts: the library's coefficients, or refused, and no hang.
TEST(JpegProgressive, MasksKeptRowsAheadGiveTheSameCoefficients) {
  std::mt19937 random(5);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const size_t first = test::FindJpegMarker(file, 0xDA);
    std::vector<std::vector<uint8_t>> files = {file};
    for (int i = 0; i < 3; ++i) {
      files.push_back(file);
      files.back()[first + random() % (file.size() - first - 2)] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    for (const std::vector<uint8_t>& f : files) {
      const bool whole = &f == &files[0];
      const std::optional<Arrays> want = LibraryCoefficients(f);
      if (whole) {
        ASSERT_TRUE(want.has_value());
      }
      for (const size_t bytes : {size_t{1}, size_t{400}}) {
        jpegprog::LimitMasksAhead(bytes);
        for (const auto& [threads, chunks] : {std::pair{2u, 2u}, {3u, 5u}, {6u, 0u}, {16u, 16u}}) {
          const std::optional<Coefficients> ours = jpegprog::DecodeAll(f.data(), f.size(), threads, nullptr, chunks);
          if (whole) {
            ASSERT_TRUE(ours.has_value()) << bytes << " bytes, " << threads << " threads";
          }
          if (!ours) continue;
          ASSERT_TRUE(want.has_value()) << "the library fails where we decode";
          EXPECT_EQ(Compare(f, *ours, *want), "") << bytes << " bytes, " << threads << " threads";
        }
      }
      jpegprog::LimitMasksAhead(0);
    }
  }
}

// Damaged copies: libjpeg's coefficients, or refused; never other values,
// never a success where the library fails.
TEST(JpegProgressive, DamagedFilesGiveTheLibrarysCoefficientsOrNothing) {
  std::mt19937 random(27);
  size_t decoded = 0, refused = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const size_t first = test::FindJpegMarker(file, 0xDA);
    for (int trial = 0; trial < 24; ++trial) {
      std::vector<uint8_t> bad = file;
      const size_t at = first + random() % (file.size() - first - 2);
      switch (trial % 4) {
        case 0: bad[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1: bad.resize(at); break;
        case 2: {
          static const uint8_t kMarkers[] = {0xD9, 0xD0, 0xD3, 0xC4, 0xDA, 0xFF, 0x00, 0xE1};
          bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, kMarkers[random() % 8]});
          break;
        }
        default: bad[at] = static_cast<uint8_t>(random()); break;
      }
      SCOPED_TRACE("trial " + std::to_string(trial) + " at " + std::to_string(at));
      const auto [threads, chunks] = kThreadsAndChunks[static_cast<size_t>(trial) % std::size(kThreadsAndChunks)];
      const std::optional<Coefficients> ours = jpegprog::DecodeAll(bad.data(), bad.size(), threads, nullptr, chunks);
      if (!ours) {
        ++refused;
        continue;
      }
      ++decoded;
      const std::optional<Arrays> want = LibraryCoefficients(bad);
      ASSERT_TRUE(want.has_value()) << "the library fails where we decode";
      EXPECT_EQ(Compare(bad, *ours, *want), "");
    }
  }
  // Both outcomes happen: flips in padding or past the end decode alike.
  EXPECT_GT(decoded, 50u);
  EXPECT_GT(refused, 50u);
}

// A scan that fails publishes all its rows done, so that the scans waiting
// on it end, while its other chunks may still be writing those rows: a
// scan woken so writes nothing, on the stripe of one component or the MCUs
// of several.
TEST(JpegProgressive, ScanWokenByOneThatStoppedWritesNothing) {
  const Script script = {S({0, 1, 2}, 0, 0, 0, 0), S({0}, 1, 63, 0, 0), S({1}, 1, 63, 0, 0), S({2}, 1, 63, 0, 0)};
  const std::vector<uint8_t> file = Encode(Case{"", 64, 48, 2, 2, 3, 85, 0, script});
  const std::optional<jpegprog::Script> read = jpegprog::ReadScript(file.data(), file.size());
  ASSERT_TRUE(read.has_value());
  for (const size_t index : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE("scan " + std::to_string(index));
    Coefficients c(read->frame);
    std::atomic<int> earlier{0};
    std::atomic<bool> stop{false};
    jpegprog::Pace pace;
    pace.stop = &stop;
    for (int i = 0; i < read->scans[index].count; ++i) pace.after[i].push_back(&earlier);
    bool decoded = true;
    std::thread scan([&] { decoded = jpegprog::DecodePaced(file.data(), *read, index, c, pace); });
    // Mostly the scan is waiting by now; either way it must write nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true, std::memory_order_relaxed);
    jpegprog::RaiseTo(earlier, INT_MAX);
    scan.join();
    EXPECT_FALSE(decoded);
    const int16_t* first = c.Block(0, 0, 0);
    EXPECT_TRUE(std::all_of(first, first + c.Bytes() / sizeof(int16_t), [](int16_t v) { return v == 0; }));
  }
}

// What the library would warn about or fail on is left to it.
TEST(JpegProgressive, ScriptsTheLibraryWarnsAboutOrFailsOnAreRefused) {
  const Script valid = {S({0, 1, 2}, 0, 0, 0, 1), S({0}, 1, 63, 0, 1), S({0}, 1, 63, 1, 0), S({0, 1, 2}, 0, 0, 1, 0)};
  Case c{"", 64, 48, 2, 2, 3, 85, 0, valid};
  const std::vector<uint8_t> file = Encode(c);
  ASSERT_TRUE(jpegprog::DecodeAll(file.data(), file.size()).has_value());
  struct Edit {
    const char* name;
    size_t scan;  // whose header is changed
    int byte;     // of its tail: 0 Ss, 1 Se, 2 Ah and Al
    int value;
  };
  const Edit edits[] = {
      {"refinement without its first pass", 1, 2, 0x10},  // warned: Ah 1 where nothing came before
      {"refinement of the wrong bit", 2, 2, 0x21},        // warned: Ah 2 after Al 1
      {"Ah not Al + 1", 2, 2, 0x20},                      // fatal
      {"Al past 13", 0, 2, 0x0E},
      {"Se past 63", 1, 1, 64},
      {"DC band with an AC end", 0, 1, 5},
      {"AC band of three components", 0, 0, 1},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> bad = file;
    size_t sos = 2;
    for (size_t n = 0; n <= e.scan; ++n) sos = test::FindJpegMarker(bad, 0xDA, sos) + 2;
    const size_t tail = test::JpegSegmentEnd(bad, sos - 2) - 3;
    bad[tail + static_cast<size_t>(e.byte)] = static_cast<uint8_t>(e.value);
    if (e.byte == 0) bad[tail + 1] = 63;
    EXPECT_FALSE(jpegprog::DecodeAll(bad.data(), bad.size()).has_value());
  }
  EXPECT_FALSE(jpegprog::ReadScript(file.data(), file.size() - 2).has_value()) << "no end of image";
}

// Past the scan limit the decode (as the library's, by its progress
// monitor) fails.
TEST(JpegProgressive, MoreScansThanTheLimitAreRefused) {
  Script s = {S({0, 1, 2}, 0, 0, 0, 10)};  // the encoder's deepest
  for (int al = 9; al >= 0; --al) s.push_back(S({0, 1, 2}, 0, 0, al + 1, al));
  for (int k = 1; k < 64; ++k)
    for (int comp = 0; comp < 3; ++comp)
      for (int al = 2; al >= 0; --al) s.push_back(S({comp}, k, k, al == 2 ? 0 : al + 1, al));
  ASSERT_GT(s.size(), 500u);
  Case c{"", 16, 16, 1, 1, 3, 90, 0, s};
  const std::vector<uint8_t> file = Encode(c);
  EXPECT_FALSE(jpegprog::ReadScript(file.data(), file.size()).has_value());
  const std::vector<uint8_t> fewer = FirstScans(file, 400);
  const std::optional<Coefficients> ours = jpegprog::DecodeAll(fewer.data(), fewer.size());
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(Compare(fewer, *ours, *LibraryCoefficients(fewer)), "");
}

// What a scan waits for: the earlier scans of its kind on its components.
TEST(JpegProgressive, ScansDependOnEarlierScansOfTheirKindAndComponent) {
  const Case c{"", 64, 48, 2, 2, 3, 85, 0, {}};
  const std::vector<uint8_t> file = Encode(c);
  const auto script = jpegprog::ReadScript(file.data(), file.size());
  ASSERT_TRUE(script.has_value());
  using Deps = std::vector<std::vector<size_t>>;
  // libjpeg's default script: 0 DC first, 1 Y 1-5, 2 Cr, 3 Cb, 4 Y 6-63,
  // 5 Y refined, 6 DC refined, 7 Cr refined, 8 Cb refined, 9 Y refined.
  EXPECT_EQ(jpegprog::Dependencies(*script, 0), (Deps{{}, {}, {}}));
  EXPECT_EQ(jpegprog::Dependencies(*script, 1), (Deps{{}}));
  EXPECT_EQ(jpegprog::Dependencies(*script, 4), (Deps{{1}}));
  EXPECT_EQ(jpegprog::Dependencies(*script, 6), (Deps{{0}, {0}, {0}}));
  EXPECT_EQ(jpegprog::Dependencies(*script, 7), (Deps{{2}}));
  EXPECT_EQ(jpegprog::Dependencies(*script, 9), (Deps{{1, 4, 5}}));
}

// ------------------------------------------------------------ the pixels

// The picture from recoded stripes is the one-thread road's, bit for bit,
// at every stripe count; the road is taken for every complete colour script.
TEST(JpegProgressive, RecodedStripesGiveTheOneThreadPicture) {
  for (const Case& c : Cases()) {
    if (c.components == 1) continue;  // grey is dithered down the whole picture: one thread
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c);
    const auto script = jpegprog::ReadScript(file.data(), file.size());
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(script->complete);
    const test::Outcome one = test::Decode(file, 1);
    ASSERT_TRUE(one.picture.has_value()) << one.error;
    // The stripes themselves, none failing back to the one thread.
    for (const int stripes : {2, 5, 16}) {
      auto coefficients = jpegprog::DecodeScans(file.data(), *script, 2, nullptr);
      ASSERT_TRUE(coefficients.has_value());
      auto plan = jpegprog::RecodePlan::Make(file.data(), *script, *coefficients, stripes);
      ASSERT_TRUE(plan.has_value());
      test::Outcome striped{Bitmap(c.width, c.height, PixelFormat::Bgr24), ""};
      RowSampler sampler(*striped.picture, c.width, c.height);
      EXPECT_TRUE(jpeg::DecodeStripes(*plan, sampler, DecodeOptions{}, 3)) << stripes << " stripes";
      EXPECT_EQ(test::Difference(striped, one), "") << stripes << " stripes";
    }
    for (const int threads : {2, 3, 6, 16}) {
      EXPECT_EQ(test::Difference(test::Decode(file, threads), one), "") << threads << " threads";
    }
    const PictureSize fitted{c.width / 3 + 1, c.height / 2 + 1};
    EXPECT_EQ(test::Difference(test::Decode(file, 5, fitted), test::Decode(file, 1, fitted)), "") << "fitted";
  }
}

// Four components, Adobe's inverted inks and YCCK, and large pictures that
// take more than a few stripes (and whose coefficient rows span pages,
// which go back to the system as the stripes reading them end).
TEST(JpegProgressive, RecodedStripesOfOtherLayouts) {
  struct Layout {
    const char* name;
    int width, height, components, hSamp, vSamp;
    bool ycck;
  };
  const Layout layouts[] = {
      {"CMYK", 150, 120, 4, 1, 1, false},
      {"YCCK", 150, 120, 4, 1, 1, true},
      {"tall 4:2:0", 96, 1300, 3, 2, 2, false},
      {"wide 4:2:2", 1900, 70, 3, 2, 1, false},
      {"large 4:2:0", 2048, 1536, 3, 2, 2, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    JpegLayout j = Progressive(l.width, l.height, l.hSamp, l.vSamp, l.components);
    j.ycck = l.ycck;
    const std::vector<uint8_t> file = test::EncodeJpeg(j);
    const test::Outcome one = test::Decode(file, 1);
    ASSERT_TRUE(one.picture.has_value()) << one.error;
    for (const int threads : {2, 7, 16}) {
      EXPECT_EQ(test::Difference(test::Decode(file, threads), one), "") << threads << " threads";
    }
  }
}

// The file's quantisation tables rewritten with 16-bit entries (the same
// values): the stripes carry them as they stand.
std::vector<uint8_t> WideQuantTables(const std::vector<uint8_t>& file) {
  const size_t at = test::FindJpegMarker(file, 0xDB);
  const size_t end = test::JpegSegmentEnd(file, at);
  std::vector<uint8_t> segment = {0xFF, 0xDB, 0, 0};
  for (size_t p = at + 4; p < end; p += 65) {
    segment.push_back(static_cast<uint8_t>(0x10 | (file[p] & 15)));
    for (size_t k = 1; k <= 64; ++k) segment.insert(segment.end(), {0, file[p + k]});
  }
  segment[2] = static_cast<uint8_t>((segment.size() - 2) >> 8);
  segment[3] = static_cast<uint8_t>(segment.size() - 2);
  std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  return out;
}

TEST(JpegProgressive, SixteenBitQuantTablesReachTheStripes) {
  const std::vector<uint8_t> file = WideQuantTables(Encode({"", 150, 120, 2, 2, 3, 40, 0, {}}));
  ASSERT_EQ(file[test::FindJpegMarker(file, 0xDB) + 4] >> 4, 1);
  const auto script = jpegprog::ReadScript(file.data(), file.size());
  ASSERT_TRUE(script.has_value());
  ASSERT_TRUE(script->complete);
  const test::Outcome one = test::Decode(file, 1);
  ASSERT_TRUE(one.picture.has_value()) << one.error;
  auto coefficients = jpegprog::DecodeScans(file.data(), *script, 2, nullptr);
  ASSERT_TRUE(coefficients.has_value());
  auto plan = jpegprog::RecodePlan::Make(file.data(), *script, *coefficients, 3);
  ASSERT_TRUE(plan.has_value());
  test::Outcome striped{Bitmap(150, 120, PixelFormat::Bgr24), ""};
  RowSampler sampler(*striped.picture, 150, 120);
  EXPECT_TRUE(jpeg::DecodeStripes(*plan, sampler, DecodeOptions{}, 3));
  EXPECT_EQ(test::Difference(striped, one), "");
}

// Incomplete scripts (libjpeg smooths them) and damaged files: the picture
// or the error the one-thread road gives.
TEST(JpegProgressive, IncompleteAndDamagedFilesGiveTheOneThreadOutcome) {
  const Case c{"", 160, 128, 2, 2, 3, 90, 0, {}};
  const std::vector<uint8_t> file = Encode(c);
  for (size_t scans = 1; scans < ScanCount(file); ++scans) {
    const std::vector<uint8_t> part = FirstScans(file, scans);
    const auto script = jpegprog::ReadScript(part.data(), part.size());
    ASSERT_TRUE(script.has_value());
    EXPECT_FALSE(script->complete) << scans << " scans";
    EXPECT_EQ(test::Difference(test::Decode(part, 4), test::Decode(part, 1)), "") << scans << " scans";
  }
  std::mt19937 random(2027);
  const size_t first = test::FindJpegMarker(file, 0xDA);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> bad = file;
    const size_t at = first + random() % (file.size() - first - 2);
    if (trial % 3 == 0)
      bad.resize(at);
    else
      bad[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    SCOPED_TRACE("trial " + std::to_string(trial) + " at " + std::to_string(at));
    EXPECT_EQ(test::Difference(test::Decode(bad, 3), test::Decode(bad, 1)), "");
  }
}

// The last scan cut short near its end: it fails once its rows above are
// published, by when stripes following the scans have drawn many of them;
// the outcome is the one-thread road's all the same.
TEST(JpegProgressive, LastScanFailingLateGivesTheOneThreadOutcome) {
  const std::vector<uint8_t> file = Encode({"", 640, 480, 2, 2, 3, 90, 0, {}});
  const size_t scans = ScanCount(file);
  for (const size_t cut : {size_t{3}, size_t{40}}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    std::vector<uint8_t> bad = file;
    bad.erase(bad.end() - 2 - static_cast<std::ptrdiff_t>(cut), bad.end() - 2);
    const auto script = jpegprog::ReadScript(bad.data(), bad.size());
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(script->complete);
    // Refused in its last scan alone.
    EXPECT_FALSE(jpegprog::DecodeAll(bad.data(), bad.size()).has_value());
    const std::vector<uint8_t> earlier = FirstScans(bad, scans - 1);
    EXPECT_TRUE(jpegprog::DecodeAll(earlier.data(), earlier.size()).has_value());
    const test::Outcome one = test::Decode(bad, 1);
    for (const int threads : {2, 3, 6, 16}) {
      EXPECT_EQ(test::Difference(test::Decode(bad, threads), one), "") << threads << " threads";
    }
  }
}

// A cancel raised by one follower once the scans are past the first row:
// followers waiting further down are let go with a no, and the scans give
// nothing.
TEST(JpegProgressive, CancelFromAFollowerStopsTheScansAndTheOthers) {
  const std::vector<uint8_t> file = Encode({"", 611, 409, 2, 2, 3, 85, 0, {}});
  const auto script = jpegprog::ReadScript(file.data(), file.size());
  ASSERT_TRUE(script.has_value());
  const int rows = script->frame.comp[0].blocksHigh;
  for (const unsigned threads : {2u, 3u, 6u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<bool> cancel{false};
    std::atomic<int> first{-1}, later{0};
    jpegprog::Coefficients c(script->frame);
    const jpegprog::ScanFollowers followers{4, [&](size_t i, const jpegprog::ScanProgress& progress) {
      if (i == 0) {
        first = progress.Await(0, 1);
        cancel = true;
        cancel.notify_all();
        return;
      }
      // The first follower is an earlier task: waiting on it is allowed.
      cancel.wait(false);
      later += progress.Await(0, rows) ? 0 : 1;
    }};
    EXPECT_FALSE(jpegprog::DecodeScans(file.data(), *script, c, threads, &cancel, followers));
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(later.load(), 3);
  }
}

// Four components sampled 4x4 each, every scan of one component, every AC
// coefficient 32767: a file libjpeg decodes, but no interleaved scan may
// hold its MCU of 64 blocks, and recoded they would overrun the stripe's
// buffer (12 KB an MCU, stuffed). Left to the library whole.
std::vector<uint8_t> DenseWideMcuJpeg() {
  constexpr int kWidth = 64, kHeight = 33, kBlocks = 8 * 5;  // a component's blocks
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  b.resize(b.size() + 64, 1);
  b.insert(b.end(), {0xFF, 0xC2, 0, 20, 8, 0, kHeight, 0, kWidth, 4});
  for (uint8_t id = 1; id <= 4; ++id) b.insert(b.end(), {id, 0x44, 0});
  // One code, "0", in each table: DC category 0, AC run 0 size 15.
  for (const uint8_t index : {0x00, 0x10}) {
    b.insert(b.end(), {0xFF, 0xC4, 0, 0x14, index, 1});
    b.resize(b.size() + 15, 0);
    b.push_back(index ? 0x0F : 0x00);
  }
  for (uint8_t id = 1; id <= 4; ++id) {
    b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, id, 0x00, 0, 0, 0});
    b.resize(b.size() + kBlocks / 8, 0);
  }
  for (uint8_t id = 1; id <= 4; ++id) {
    b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, id, 0x00, 1, 63, 0});
    for (int i = 0; i < 63 * kBlocks; ++i) b.insert(b.end(), {0x7F, 0xFF, 0x00});  // "0", then 15 ones
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

TEST(JpegProgressive, McusTooLargeForAnInterleavedScanAreTheLibrarys) {
  const std::vector<uint8_t> file = DenseWideMcuJpeg();
  const auto script = jpegprog::ReadScript(file.data(), file.size());
  ASSERT_TRUE(script.has_value());
  ASSERT_TRUE(script->complete);
  auto coefficients = jpegprog::DecodeScans(file.data(), *script, 2, nullptr);
  ASSERT_TRUE(coefficients.has_value());
  EXPECT_FALSE(jpegprog::RecodePlan::Make(file.data(), *script, *coefficients, 4).has_value());
  const test::Outcome one = test::Decode(file, 1);
  ASSERT_TRUE(one.picture.has_value()) << one.error;
  EXPECT_EQ(test::Difference(test::Decode(file, 4), one), "");
}

// A cancel raised once the header is read stops the scans: no picture, and
// no decode on one thread after them.
TEST(JpegProgressive, RaisedFlagStopsTheScans) {
  const std::vector<uint8_t> file = Encode({"", 611, 409, 2, 2, 3, 85, 0, {}});
  test::ExpectCancelledAfterTheHeader(file, 4);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(jpegprog::DecodeAll(file.data(), file.size(), 4, &cancel).has_value());
}

// Seeds for the JPEG fuzzer, which compares one thread against several:
// a script of each kind, every sampling, restart markers inside progressive
// scans, a script cut short and a stream that never falls into step. All
// but grey and the short script take the progressive road.
//   test_image --gtest_also_run_disabled_tests --gtest_filter='*Progressive*WriteFuzzSeeds'
TEST(JpegProgressiveSeeds, DISABLED_WriteFuzzSeeds) {
  const std::string dir = std::string(MIVREL_SOURCE_DIR) + "/fuzz/seeds/fuzz_jpeg/";
  JpegLayout cmyk = Progressive(40, 32, 1, 1, 4);
  cmyk.quality = 80;
  const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
      {"progressive_approximation.jpg", Encode({"", 96, 80, 2, 2, 3, 90, 0, Approximation(3)})},
      {"progressive_spectral_422.jpg", Encode({"", 96, 64, 2, 1, 3, 80, 0, Spectral(3)})},
      {"progressive_separate_dc.jpg", Encode({"", 80, 64, 2, 2, 3, 85, 0, SeparateDc()})},
      {"progressive_deep_chains_440.jpg", Encode({"", 72, 96, 1, 2, 3, 100, 0, DeepChains()})},
      {"progressive_restarts.jpg", Encode({"", 96, 80, 2, 2, 3, 75, 3, {}})},
      {"progressive_444.jpg", Encode({"", 64, 48, 1, 1, 3, 85, 0, {}})},
      {"progressive_grey.jpg", Encode({"", 72, 56, 1, 1, 1, 85, 0, {}})},
      {"progressive_cmyk.jpg", test::EncodeJpeg(cmyk)},
      // A scan for each coefficient: narrow AC bands of long end-of-band runs.
      {"progressive_per_coefficient.jpg", Encode({"", 32, 24, 1, 1, 3, 95, 0, PerCoefficient(3)})},
      // Refinement scans with their correction bits cut into intervals.
      {"progressive_approximation_restarts.jpg", Encode({"", 48, 40, 1, 1, 3, 95, 1, Approximation(3)})},
      {"progressive_script_cut.jpg", FirstScans(Encode({"", 64, 48, 2, 2, 3, 85, 0, {}}), 6)},
      {"progressive_never_in_step.jpg", test::NeverInStepJpeg(256, 64, true)},
  };
  for (const auto& [name, bytes] : seeds) test::WriteFile(dir + name, bytes);
}

}  // namespace
}  // namespace mivrel
