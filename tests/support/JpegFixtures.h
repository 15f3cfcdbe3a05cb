// JPEG files built with libjpeg itself, for layouts the command line tools
// can't all write (four components, intervals in MCUs), and hostile files
// made from them: the one encoder of the tests, the benchmarks and the fuzz
// seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

#include "image/jpeg/JpegParallel.h"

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
  // Huffman tables made for the picture: they hold codes only for the values
  // it has.
  bool optimize = false;
  // A smooth ramp from near black at the top to light grey at the bottom,
  // with faint noise: small DC differences everywhere, and DC values down
  // the picture that an optimised table has no code for.
  bool ramp = false;
  // Every component coded with the first tables, so that the blocks of an
  // MCU all parse alike.
  bool oneTable = false;
};

// The fixture picture at a size, sampling and component count.
inline JpegLayout LayoutOf(int width, int height, int hSamp, int vSamp, int components) {
  JpegLayout l;
  l.width = width;
  l.height = height;
  l.hSamp = hSamp;
  l.vSamp = vSamp;
  l.components = components;
  return l;
}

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

// The rows `fill` makes, in order from the top; a progressive file takes
// `scans` as its script when given (libjpeg's default one otherwise).
inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& s, const JpegRowFill& fill,
                                       const std::vector<jpeg_scan_info>* scans = nullptr) {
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
  if (scans && !scans->empty()) {
    c.scan_info = scans->data();
    c.num_scans = static_cast<int>(scans->size());
  }
  c.optimize_coding = s.optimize ? TRUE : FALSE;
  if (s.oneTable)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = 0;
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

// The fixture picture (or the dither bands, or the ramp).
inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& s, const std::vector<jpeg_scan_info>* scans = nullptr) {
  return EncodeJpeg(s, [&](int y, uint8_t* row) {
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < s.components; ++k)
        row[static_cast<size_t>(x) * s.components + k] =
            s.ditherBands ? static_cast<uint8_t>(6 + 13 * (x / 64 % 19))
            : s.ramp      ? static_cast<uint8_t>(20 + static_cast<int64_t>(y) * 200 / s.height +
                                                 static_cast<int>((static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u) >> 28) - 8)
                          : FixtureSample(x, y, k);
  }, scans);
}

// A scan of equal MCUs of 9 bits each (three blocks of a one-bit DC code,
// one extra bit and a one-bit end of block), all zero bits: a parse from
// any bit runs on without end and meets the true one only where it starts
// on a multiple of 9 bits. Progressive, the same picture in four scans: the
// DC of all three components (2 bits a block), then luma's AC alone with one
// code, run 0 and size 1 (2 bits a coefficient, 126 a block, so in step only
// on multiples of 126 bits), then each chroma component's end of block.
inline std::vector<uint8_t> NeverInStepJpeg(int width, int height, bool progressive = false) {
  std::vector<uint8_t> b = {0xFF, 0xD8};
  auto add = [&](std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
  };
  add({0xFF, 0xDB, 0x00, 0x43, 0x00});
  for (int i = 0; i < 64; ++i) add({1});
  add({0xFF, progressive ? 0xC2 : 0xC0, 0x00, 0x11, 0x08, height >> 8, height & 255, width >> 8, width & 255, 3, 1,
       0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  // One code, "0", in each table: DC category 1, AC end of block (or, in
  // table 0 of a progressive file, run 0 size 1).
  const std::vector<int> tables = progressive ? std::vector<int>{0x00, 0x10, 0x11} : std::vector<int>{0x00, 0x10};
  for (const int index : tables) {
    add({0xFF, 0xC4, 0x00, 0x14, index, 1});
    b.resize(b.size() + 15, 0);
    add({index == 0x00 || (progressive && index == 0x10) ? 0x01 : 0x00});
  }
  const size_t mcus = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>((height + 7) / 8);
  if (!progressive) {
    add({0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
    b.resize(b.size() + (mcus * 9 + 7) / 8, 0);
  } else {
    add({0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
    b.resize(b.size() + (mcus * 6 + 7) / 8, 0);
    add({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, 0});
    b.resize(b.size() + (mcus * 126 + 7) / 8, 0);
    for (const int id : {2, 3}) {
      add({0xFF, 0xDA, 0x00, 0x08, 1, id, 0x01, 1, 63, 0});
      b.resize(b.size() + (mcus + 7) / 8, 0);
    }
  }
  add({0xFF, 0xD9});
  return b;
}

// Runs use(d) on a libjpeg decompressor over `size` bytes at `data` whose
// header it has read; false when the library fails, in use or before. Its
// warnings are dropped. A failure leaves use by longjmp: it must hold
// nothing that needs destroying.
template <class Use>
bool WithLibraryDecoder(const uint8_t* data, size_t size, Use&& use) {
  struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct d{};
  ErrorJump err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
  err.pub.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  use(d);
  jpeg_destroy_decompress(&d);
  return true;
}

// What the planners are given for `file`: the decoder's own reading of the
// header the library has read (all zero when the header can't be read).
inline jpegstripes::Geometry GeometryOfFile(const std::vector<uint8_t>& file) {
  jpegstripes::Geometry g;
  if (!WithLibraryDecoder(file.data(), file.size(), [&](jpeg_decompress_struct& d) { g = jpeg::GeometryOf(d); }))
    return {};
  return g;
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
