// Decoding the next slide ahead: while a slide is on screen, a helper
// decodes the one the next advance will show, so that the tick finds it
// ready. The helper computes DecodeFittedSlide on bytes it read itself and
// touches no form state. The loader takes its result only for the very
// bytes it read at the tick (their ContentDigest) and the same fit
// settings; anything else decodes as if nothing had been decoded ahead.
//
// One request is held at a time, so besides the picture on screen at most
// one fitted picture waits in memory. A request that is no longer wanted is
// dropped: its token is set and its result, when it comes, goes nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/BackgroundTask.h"
#include "io/ContentDigest.h"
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
  bool operator==(const AheadRequest&) const = default;
};

// The index the next advance step will make current, or -1 when it shows
// nothing: list order takes the next entry, wrapping; random order the
// index drawn from the seed's next state (the seed itself is not touched).
int NextAdvanceIndex(int count, int current, bool randomOrder, uint32_t seed);

// The bytes a request stands for, read and (for .bmr / .jmr) deciphered in
// memory; nothing is written to disk. Throws what the reading throws.
std::vector<uint8_t> AheadBytes(const AheadRequest& request);

class TDecodeAhead {
 public:
  // No runner: nothing is decoded ahead.
  explicit TDecodeAhead(ITaskRunner* runner = nullptr) : runner_(runner) {}
  ~TDecodeAhead() { Drop(); }
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;

  void SetRunner(ITaskRunner* runner);
  bool Enabled() const { return runner_ != nullptr; }

  // Makes `want` the one request held: an equal request already held stays
  // as it is, anything else is dropped and `want` (if any) started.
  void Plan(const std::optional<AheadRequest>& want);
  void Drop();

  // What the loader asks at the tick, with the digest of the bytes it read.
  struct Match {
    // The helper's task for these bytes and settings; its result is
    // complete once the task is done.
    std::shared_ptr<BackgroundTask> task;
    std::shared_ptr<FittedDecode> result;
  };
  // The held request's task when it decoded (or is decoding) exactly these
  // bytes with these settings; the request is handed over and no longer
  // held. Otherwise nothing, and what was held is dropped.
  std::optional<Match> Take(const Sha256Digest& digest, SlideReader reader, const FitSettings& settings);

  // The request held, if any.
  const AheadRequest* Held() const;
  // Whether the held request's decode has ended.
  bool HeldDone() const;
  // Counts for tests and benchmarks.
  struct Counts {
    int started = 0, hits = 0, misses = 0, dropped = 0;
  };
  const Counts& Stats() const { return counts_; }

 private:
  struct Job;
  ITaskRunner* runner_;
  std::shared_ptr<Job> held_;
  Counts counts_;
};

}  // namespace mivrel
