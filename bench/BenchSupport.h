// SPDX-License-Identifier: MIT
// What the benchmark programs share: a toolkit that answers every box alike
// and says what it was asked, and a picture that looks like a photograph.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "components/Toolkit.h"
#include "image/Bitmap.h"
#include "image/ImageErrors.h"
#include "image/ImageSource.h"

namespace mivrel::bench {

// Answers every question with `answer`; boxes and error reports go to stderr
// unless `quiet`, so a benchmark that meets one is seen to.
class BenchToolkit : public IToolkit {
 public:
  explicit BenchToolkit(MsgResult answer, bool quiet = false) : answer_(answer), quiet_(quiet) {}
  MsgResult MessageBox(const std::string& text, const std::string&, MsgButtons, MsgIcon) override {
    if (!quiet_) std::fprintf(stderr, "box: %s\n", text.c_str());
    return answer_;
  }
  std::optional<std::string> OpenFileDialog(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<std::string> SaveFileDialog(const FileDialogOptions&) override { return std::nullopt; }
  void ShowModal(TForm& dialog) override { dialog.ModalResult = TModalResult::Cancel; }
  void ShowHelpContents() override {}
  void SetWaitCursor(bool) override {}
  void CloseMainWindow() override {}
  void ShowErrorReport(const std::string& text, const std::string&) override {
    if (!quiet_) std::fprintf(stderr, "error: %s\n", text.c_str());
  }

 private:
  MsgResult answer_;
  bool quiet_;
};

// Smooth shapes with some noise, so the JPEG encoder and the kernels see
// something like a photograph. The same pixels in either format.
inline Bitmap PhotoLike(int w, int h, PixelFormat format = PixelFormat::Bgrx32) {
  Bitmap p(w, h, format);
  const int step = format == PixelFormat::Bgr24 ? 3 : 4;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p.ScanLine(y);
    for (int x = 0; x < w; ++x, row += step) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      row[0] = static_cast<uint8_t>(std::clamp((((x / 97) ^ (y / 61)) & 1 ? 200 : 60) + noise, 0, 255));
      row[1] = static_cast<uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
      row[2] = static_cast<uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
    }
  }
  return p;
}

// The fit rule without enlargement, in extended precision: the size the
// slide loader asks for on the 800 x 600 panel.
inline PictureSize FitToPanel(int w, int h) {
  constexpr int kPanelW = 800, kPanelH = 600;
  if (w <= 0 || h <= 0) throw EInvalidGraphic("empty picture");
  const long double byH = static_cast<long double>(kPanelH) / h;
  const long double byW = static_cast<long double>(kPanelW) / w;
  long double ratio = byW >= byH ? byH : byW;
  if (ratio > 1) ratio = 1;
  return {static_cast<int>(w * ratio), static_cast<int>(h * ratio)};
}

// What `djpeg -dct float` sets, as the slide loader decodes: the float
// IDCT and, with `grey236`, 236 levels with Floyd-Steinberg dither
// (`-colors 236 -onepass -dither fs`, the loader's greyscale output).
inline void UseDjpegSettings(jpeg_decompress_struct& d, bool grey236) {
  d.dct_method = JDCT_FLOAT;
  if (grey236) {
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = 236;
    d.two_pass_quantize = FALSE;
    d.dither_mode = JDITHER_FS;
  }
}

// Gives the free pages of every arena back (malloc_trim): the soak's
// alternative to the program's fixed mmap threshold.
inline void ReturnFreedMemory() { malloc_trim(0); }

// Resident and peak resident memory of this process, in bytes.
struct ResidentMemory {
  unsigned long long now = 0, peak = 0;
};
inline ResidentMemory ReadResidentMemory() {
  ResidentMemory out;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return out;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) out.now = kb * 1024;
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) out.peak = kb * 1024;
  }
  std::fclose(f);
  return out;
}

}  // namespace mivrel::bench
