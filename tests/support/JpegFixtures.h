// JPEG files built with libjpeg itself, for layouts the command line tools
// can't all write (four components, intervals in MCUs), and hostile files
// made from them: the one encoder of the tests, the benchmarks and the fuzz
// seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace mivrel::test {

struct JpegLayout {
  int width = 64;
  int height = 64;
  int hSamp = 2;  // luma sampling factors: 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4
  int vSamp = 2;
  int components = 3;        // 1 grey, 3 YCbCr, 4 CMYK
  unsigned restartMcus = 0;  // restart interval in MCUs, or
  int restartRows = 0;       // in rows of MCUs
  bool progressive = false;
  int quality = 85;
  // Flat bands 64 pixels wide of values that lie between two of the 236
  // quantiser levels instead of the noisy picture: there the dither's error,
  // carried down from row to row, decides every pixel.
  bool ditherBands = false;
  // Four components only: the Adobe marker (inverted inks, as the library
  // writes CMYK by default) and YCCK instead of plain CMYK.
  bool adobeMarker = true;
  bool ycck = false;
};

// Fills picture row y: width x components samples.
using JpegRowFill = std::function<void(int y, uint8_t* row)>;

// Gradients, edges and noise, so that upsampling and the IDCT show.
inline uint8_t FixtureSample(int x, int y, int channel) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(channel) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  const int noise = static_cast<int>(h >> 27) - 16;
  int v = 0;
  switch (channel) {
    case 0: v = x * 2 + ((x / 20 + y / 20) % 2 ? 60 : 0); break;
    case 1: v = y * 3; break;
    case 2: v = 255 - x - y; break;
    default: v = (x * y) & 255; break;
  }
  v += noise;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The rows `fill` makes, in order from the top.
inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& s, const JpegRowFill& fill) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  if (s.components == 4) {
    if (s.ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    c.write_Adobe_marker = s.adobeMarker;
  }
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.components == 3) {
    c.comp_info[0].h_samp_factor = s.hSamp;
    c.comp_info[0].v_samp_factor = s.vSamp;
  }
  c.restart_interval = s.restartMcus;
  c.restart_in_rows = s.restartRows;
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * s.components);
  while (c.next_scanline < c.image_height) {
    fill(static_cast<int>(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The fixture picture (or the dither bands).
inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& s) {
  return EncodeJpeg(s, [&](int y, uint8_t* row) {
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < s.components; ++k)
        row[static_cast<size_t>(x) * s.components + k] =
            s.ditherBands ? static_cast<uint8_t>(6 + 13 * (x / 64 % 19)) : FixtureSample(x, y, k);
  });
}

// Where marker 0xFF `code` first stands at or after `from`.
inline size_t FindJpegMarker(const std::vector<uint8_t>& b, uint8_t code, size_t from = 2) {
  for (size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  throw std::runtime_error("no JPEG marker " + std::to_string(code));
}

// The end of the marker segment at `at`.
inline size_t JpegSegmentEnd(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 + (static_cast<size_t>(b[at + 2]) << 8 | b[at + 3]);
}

// A small file of the given layout whose frame header claims width x height,
// cut right after its first scan header: a few hundred bytes, no pixel data.
inline std::vector<uint8_t> HeaderOnlyJpeg(int width, int height, JpegLayout layout) {
  layout.width = layout.height = 16;
  std::vector<uint8_t> b = EncodeJpeg(layout);
  const size_t sof = FindJpegMarker(b, layout.progressive ? 0xC2 : 0xC0);
  b[sof + 5] = static_cast<uint8_t>(height >> 8);
  b[sof + 6] = static_cast<uint8_t>(height);
  b[sof + 7] = static_cast<uint8_t>(width >> 8);
  b[sof + 8] = static_cast<uint8_t>(width);
  b.resize(JpegSegmentEnd(b, FindJpegMarker(b, 0xDA)));
  return b;
}

// A progressive file grown to `scans` scans by repeating one of its AC scan
// headers with no data after it. Each empty scan still walks the whole
// coefficient buffer.
inline std::vector<uint8_t> ManyScansJpeg(const std::vector<uint8_t>& progressive, int scans) {
  // Entropy-coded data stuffs every 0xFF, so each 0xFF 0xDA is a scan header.
  std::vector<size_t> sos;
  for (size_t i = 2; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) sos.push_back(i);
  // The second scan is the first AC scan of libjpeg's standard script.
  const size_t ac = sos.at(1);
  const std::vector<uint8_t> header(progressive.begin() + static_cast<long>(ac),
                                    progressive.begin() + static_cast<long>(JpegSegmentEnd(progressive, ac)));
  std::vector<uint8_t> b(progressive.begin(), progressive.end() - 2);  // without the end-of-image marker
  for (int i = static_cast<int>(sos.size()); i < scans; ++i) b.insert(b.end(), header.begin(), header.end());
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

}  // namespace mivrel::test
