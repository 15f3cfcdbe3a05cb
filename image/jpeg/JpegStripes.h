// Cutting a sequential JPEG file with restart markers into stripes that
// decode on their own. Each restart interval starts with fresh DC
// predictions and a fresh bit buffer, so a run of whole intervals, put behind
// the file's own headers (with the picture height changed), is a complete
// file whose pixels are those of the same rows of the whole picture. The
// caller decodes each stripe with the rows above and below that it keeps
// (the overlap), so that upsampling sees the same neighbours as in the whole
// picture, and keeps only the stripe's own rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mivrel::jpegstripes {

// What the library's header read says about the picture and its first scan,
// which must be interleaved (all components of a colour picture in one scan).
struct Geometry {
  int width = 0;
  int height = 0;
  int maxHSamp = 1;  // largest sampling factors: an MCU is 8 x this pixels
  int maxVSamp = 1;
  unsigned restartInterval = 0;  // MCUs per interval; 0 when there are none
};

struct Stripe {
  int imageFirstRow;  // picture rows [imageFirstRow, imageEndRow) are in the stripe file
  int imageEndRow;
  int keepFirstRow;   // picture rows [keepFirstRow, keepEndRow) are this stripe's
  int keepEndRow;
  size_t firstSegment;  // restart intervals [firstSegment, endSegment) of the scan
  size_t endSegment;
};

// The headers up to the end of the start-of-scan segment, with the frame's
// height (the 16 bits at `heightAt`) set to `height`: the start of every
// stripe file, whichever plan cut it.
std::vector<uint8_t> HeadersWithHeight(const uint8_t* data, size_t headerEnd, size_t heightAt, int height);

class Plan {
 public:
  // The stripes for at most `maxStripes` threads, or nothing when the file
  // can't be cut exactly: not one interleaved baseline or extended Huffman
  // scan, restart markers missing, out of sequence or followed by anything
  // but the end-of-image marker (a file cut short, a corrupt one), fill
  // bytes (0xFF 0xFF) anywhere in the scan, or fewer than two places to cut. `data` must outlive the plan.
  static std::optional<Plan> Make(const uint8_t* data, size_t size, const Geometry& g, int maxStripes);

  const std::vector<Stripe>& Stripes() const { return stripes_; }
  // A complete JPEG file for stripe i: the headers with the stripe's height,
  // its intervals with the restart markers numbered from 0, end of image.
  std::vector<uint8_t> Build(size_t i) const;

  // The same file as pieces to be read one after the other, without copying
  // the intervals: the first piece is `header` (which Header(i) fills),
  // the others point into the file's bytes or at constant markers.
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  std::vector<uint8_t> Header(size_t i) const;
  std::vector<Piece> Pieces(size_t i, const std::vector<uint8_t>& header) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t headerEnd_ = 0;  // end of the start-of-scan segment
  size_t heightAt_ = 0;   // offset of the frame header's 16-bit height
  // Entropy-coded bytes of each restart interval, markers excluded.
  std::vector<std::pair<size_t, size_t>> segments_;
  std::vector<Stripe> stripes_;
};

}  // namespace mivrel::jpegstripes
