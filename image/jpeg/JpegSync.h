// Cutting a sequential Huffman JPEG file without restart markers into
// stripes that decode on their own.
//
// Without markers nothing in the bits says where an MCU row starts, so the
// entropy-coded data is cut into chunks and each is parsed on its own thread
// from its first bit, as if an MCU started there. Huffman codes fall into
// step with the true parse after a short run; once a chunk's parse and the
// true parse stand at the same bit at the start of an MCU, they are the same
// from there on, bit for bit: the parse depends on nothing else (DC
// predictions change values, never how bits parse). The thread before each
// chunk goes on past its end until it meets such a state, and a short walk
// over the records then gives each MCU row's exact bit offset and DC
// predictions.
//
// Each stripe becomes a small file of its own: the headers with the
// stripe's height, its rows' bits shifted to the stripe's start with the
// first MCU's DC values coded against zero predictions (or, where the
// tables can't code them, behind a made-up MCU row whose DC differences add
// up to them, which the caller drops), padding, end of image. As for the
// restart-marker stripes, the caller decodes each stripe with one MCU row
// of context on either side and keeps only its own rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/jpeg/JpegStripes.h"

namespace mivrel::jpegsync {

using jpegstripes::Geometry;
using jpegstripes::Stripe;

struct Recipe {
  uint64_t firstBit = 0;  // in the unstuffed data
  uint64_t endBit = 0;
  bool madeUpRow = false;
};

// The plan's own record of how a stripe's scan is written: runs of output
// bits, each a code or a run of the data's bits.
struct StripeCode {
  struct Segment {
    bool copy;
    uint64_t from;  // data bit, or code bits
    uint64_t count;
  };
  Recipe recipe;
  std::vector<Segment> segments;

  void Put(uint32_t code, unsigned length) { segments.push_back({false, code, length}); }
  void Copy(uint64_t from, uint64_t to) {
    if (to > from) segments.push_back({true, from, to - from});
  }
};

class Plan {
 public:
  // The stripes for at most `maxStripes` threads (two a thread, so a busy
  // machine evens out), or nothing when the file
  // is not one the parallel decode gives exactly as the decode on one
  // thread: anything but one interleaved 8-bit baseline or extended Huffman
  // scan of 3 or 4 components ending at the end-of-image marker, restart
  // markers, more than 10 blocks an MCU, missing or invalid tables, data
  // that ends before the last MCU or fails to parse, a chunk whose parse
  // doesn't meet the true one within the next chunk, a stripe that can't
  // be coded. Raising `cancel` gives nothing, soon. The parse runs on up to
  // `maxStripes` threads. `data` must outlive the plan.
  static std::optional<Plan> Make(const uint8_t* data, size_t size, const Geometry& g, int maxStripes,
                                  const std::atomic<bool>* cancel = nullptr);

  // In picture rows; imageFirstRow is negative for a stripe that starts
  // with a made-up MCU row.
  const std::vector<Stripe>& Stripes() const { return stripes_; }
  // A complete JPEG file for stripe i.
  std::vector<uint8_t> Build(size_t i) const;

  // The same file as pieces to be read one after the other, as the
  // restart-marker plan gives them: `header` (which Header(i) fills), then
  // the stripe's scan and end marker, written by Pieces into the plan. Pieces
  // may run for different stripes at once; its bytes stay until the plan
  // goes or Pieces(i) runs again.
  using Piece = jpegstripes::Plan::Piece;
  std::vector<uint8_t> Header(size_t i) const;
  std::vector<Piece> Pieces(size_t i, const std::vector<uint8_t>& header) const;

  // How the entropy-coded bits of a stripe are made, for tests.
  using Recipe = jpegsync::Recipe;
  const Recipe& RecipeOf(size_t i) const { return recipes_[i].recipe; }

 private:
  static std::optional<Plan> MakeOrThrow(const uint8_t* data, size_t size, const Geometry& g, int maxStripes,
                                         const std::atomic<bool>* cancel);

  const uint8_t* data_ = nullptr;
  size_t headerEnd_ = 0;
  size_t heightAt_ = 0;
  std::unique_ptr<uint8_t[]> bits_;  // entropy-coded data, stuffing removed, zero padded
  std::vector<Stripe> stripes_;
  std::vector<StripeCode> recipes_;
  struct Body {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  mutable std::vector<Body> bodies_;  // one per stripe, each written by its own Pieces call

  friend struct Builder;
};

}  // namespace mivrel::jpegsync
