// JPEG files built in the test with libjpeg itself, for layouts the command
// line tools can't all write (four components, intervals in MCUs).
#pragma once

#include <cstdint>
#include <cstdlib>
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

inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& s) {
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
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.components == 3) {
    c.comp_info[0].h_samp_factor = s.hSamp;
    c.comp_info[0].v_samp_factor = s.vSamp;
  }
  c.restart_interval = s.restartMcus;
  c.restart_in_rows = s.restartRows;
  if (s.progressive) jpeg_simple_progression(&c);
  c.optimize_coding = s.optimize ? TRUE : FALSE;
  if (s.oneTable)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = 0;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * s.components);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < s.components; ++k)
        row[static_cast<size_t>(x) * s.components + k] =
            s.ditherBands ? static_cast<uint8_t>(6 + 13 * (x / 64 % 19))
            : s.ramp      ? static_cast<uint8_t>(20 + static_cast<int64_t>(y) * 200 / s.height +
                                                 static_cast<int>((static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u) >> 28) - 8)
                          : FixtureSample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

}  // namespace mivrel::test
