// Decoding ahead: while a slide is on screen, helpers decode the ones the
// next advances will show, in the order they will show them, so that each
// tick finds its slide ready. A helper computes DecodeFittedSlide on bytes it
// read itself and touches no form state. The loader takes a result only for
// the very bytes it read at the tick (their ContentDigest) and the same fit
// settings; anything else decodes as if nothing had been decoded ahead.
//
// Up to the runner's depth of requests are held, the next advance's first.
// What they hold counts in the one decode budget (slideshow/DecodeBudget.h):
// each file's bytes, its decode's working memory (a progressive file's
// coefficients) and its fitted picture. A request that would pass it waits
// for a decode under way to end, or, when none would make room, until it
// is the next advance's, which always runs: it waits for, or has stop, the
// decodes and pictures further ahead, which are decoded again later. A
// request that is no longer wanted is dropped: its token is set and its
// result, when it comes, goes nowhere.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BackgroundTask.h"
#include "io/ContentDigest.h"
#include "slideshow/SlideList.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

// What to decode ahead, with everything that must be unchanged for it to
// stay wanted. Two requests that compare equal produce the same result.
struct AheadRequest {
  std::string sourcePath;  // the file read (the enciphered file for .bmr / .jmr)
  bool decipher = false;   // .bmr / .jmr in encrypted mode: deciphered in memory
  std::string userId;      // the key, when deciphering
  SlideReader reader = SlideReader::Jpeg;
  FitSettings settings;
  // The show's state that chose this slide: a change of any drops it.
  std::string folder;
  bool listMode = false;
  bool randomOrder = false;
  bool encryptMode = false;
  uint64_t listGeneration = 0;
  int index = -1;
  // The first slide of a folder not read yet: the helper reads the folder
  // (with `mask`) and takes the entry the first advance shows (in random
  // order the draw from `seed`); `sourcePath`, `reader` and `decipher` are
  // then its own choice, by the loader's rule.
  bool firstOfFolder = false;
  std::string mask;
  uint32_t seed = 0;
  bool operator==(const AheadRequest&) const = default;
};

// The index the next advance step will make current, or -1 when it shows
// nothing: list order takes the next entry, wrapping; random order the
// index drawn from the seed's next state (the seed itself is not touched).
int NextAdvanceIndex(int count, int current, bool randomOrder, uint32_t seed);
// The indices the next `depth` advances will make current, in order: in
// random order the draws of a copy of the seed. Empty when they show nothing.
std::vector<int> NextAdvanceIndices(int count, int current, bool randomOrder, uint32_t seed, size_t depth);

// The loader's choice for a slide's path: false when it shows nothing (any
// other extension, or an enciphered one outside encrypted mode); else the
// reader and whether the file is deciphered first.
bool AheadReaderOf(const std::string& path, bool encryptMode, SlideReader& reader, bool& decipher);

// The bytes a request stands for, read and (for .bmr / .jmr) deciphered in
// memory; nothing is written to disk. Throws what the reading throws.
std::vector<uint8_t> AheadBytes(const AheadRequest& request);

// Memory a decode of these bytes with these settings holds at its peak,
// besides the bytes: the reader's working memory (for a progressive or
// multi-scan JPEG its whole coefficient buffer) and the fitted picture. An
// estimate from the header, on the high side.
uint64_t DecodeWorkingBytes(const uint8_t* data, size_t size, SlideReader reader, const FitSettings& settings);

// Slides held decoded ahead for a pool of `cores`, each keeping a fitted
// picture of up to `pictureBytes` until its tick. All workers but one decode
// them, so that a burst of advances faster than the decodes (a held space
// key) draws on slides finished while the last ones were on screen, held
// are: twice those workers (one on one core, 2 on two, 10 on six, at most
// 16), or as many as their pictures fit in kAheadPicturesShare of the
// budget, at most kMaxAheadDepth, whichever is more. A decode under way
// holds far more than the picture it keeps (a progressive 24 MP file's
// coefficients: 69 MiB), so a few decode at once and many wait finished.
unsigned AheadDepthFor(unsigned cores, uint64_t pictureBytes);
inline constexpr uint64_t kAheadPicturesShare = uint64_t{48} << 20;
inline constexpr unsigned kMaxAheadDepth = 24;

// One decode ahead may need at most this (bytes, working memory, picture):
// a slide that needs more is decoded by its tick alone.
inline constexpr uint64_t kMaxAheadDecodeBytes = uint64_t{384} << 20;

class TDecodeAhead {
  struct Job;  // a request held, shared with its helper

 public:
  // No runner: nothing is decoded ahead.
  explicit TDecodeAhead(ITaskRunner* runner = nullptr) : runner_(runner) {}
  ~TDecodeAhead() { Drop(); }
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;

  void SetRunner(ITaskRunner* runner);
  bool Enabled() const { return runner_ != nullptr; }
  // How many requests are held at most: what the runner's maker chose, else
  // what its workers are worth with this panel (0 without one).
  size_t Depth(int panelWidth, int panelHeight) const;

  // Makes `wants` (the next advance's first) the requests held: those held
  // that equal the wants at their place stay as they are; from the first
  // difference on, what was held is dropped and the rest of `wants` started.
  void Plan(const std::vector<AheadRequest>& wants);
  void Plan(const std::optional<AheadRequest>& want);
  void Drop();

  // What the loader asks at the tick, with the digest of the bytes it read.
  struct Match {
    // The helper's task for these bytes and settings; its result is
    // complete once the task is done.
    std::shared_ptr<BackgroundTask> task;
    std::shared_ptr<FittedDecode> result;
    std::shared_ptr<Job> job;
  };
  // The next advance's task when it decoded (or is decoding) exactly these
  // bytes with these settings, or is still under way and has not read its
  // bytes yet; it is handed over and no longer held, the rest move up.
  // Otherwise nothing, and everything held is dropped. With nothing held it
  // reads no digest (nothing to compare it with).
  std::optional<Match> Take(const Sha256Digest& digest, SlideReader reader, const FitSettings& settings);
  // Once the match's task is done: whether it decoded exactly these bytes
  // (its result is used only then); if not, everything held is dropped.
  bool Confirm(const Match& match, const Sha256Digest& digest, SlideReader reader);

  // The folder listing the next advance's helper made, when it read a
  // folder not read yet (firstOfFolder) and is done with it; else nothing.
  std::shared_ptr<FolderListing> FolderListingAhead() const;

  // The next advance's request, if any.
  const AheadRequest* Held() const;
  // All requests held, the next advance's first.
  std::vector<AheadRequest> HeldAll() const;
  // Whether the next advance's decode has ended.
  bool HeldDone() const;
  // Whether every request held has been decoded.
  bool AllDone() const;
  // How many requests held, from the next advance's on, are decoded in a
  // row: the advances a burst of keys finds ready.
  size_t ReadyInARow() const;
  // Counts for tests and benchmarks.
  struct Counts {
    int started = 0, hits = 0, misses = 0, dropped = 0, deferred = 0;
  };
  const Counts& Stats() const { return counts_; }

 private:
  void Start(const std::shared_ptr<Job>& job);
  static void MakeFront(Job& job);
  void DropFrom(size_t at);
  // Dropped: its result, when it comes, goes nowhere.
  static void Halt(Job& job);
  ITaskRunner* runner_;
  std::deque<std::shared_ptr<Job>> held_;
  Counts counts_;
};

}  // namespace mivrel
