// One memory budget for everything decoded at once: the decodes ahead, the
// pictures they keep until their tick, and the tick's own bytes and decode.
//
// A decode ahead takes its share when it fits, waiting while a decode under
// way will end and give memory back (TakeWhenFree); a share that
// must be had, the tick's or the next advance's (Take), waits until it fits
// and asks the shares that may give way (those further ahead) to give their
// memory back: a decode under way stops at its next row of MCUs, a picture
// kept is dropped, to be decoded again later. It goes beyond the budget
// only when nothing else is left that will give memory back, that is, when
// it alone needs more, or after kMaxClaimWait (a decode that would not stop
// must not stop the show).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mivrel {

// Everything decoded at once: with the program itself (about 50 MB) the
// process stays within 512 MB; a single decode that needs more (a 96 MP
// progressive 4:2:2 photo: up to 384 MiB of coefficients and 64 MiB of
// bytes) runs alone.
inline constexpr uint64_t kDecodeMemoryBudget = uint64_t{384} << 20;

class DecodeBudget;

// A share of the budget; given back when destroyed (or reset).
class DecodeClaim {
 public:
  DecodeClaim() = default;
  ~DecodeClaim() { Reset(); }
  DecodeClaim(DecodeClaim&& other) noexcept { *this = std::move(other); }
  DecodeClaim& operator=(DecodeClaim&& other) noexcept;
  DecodeClaim(const DecodeClaim&) = delete;
  DecodeClaim& operator=(const DecodeClaim&) = delete;

  explicit operator bool() const { return entry_ != nullptr; }
  uint64_t Bytes() const;
  // Keeps `bytes` of it (at most what it holds) as memory kept, no longer a
  // decode under way: a picture decoded ahead, waiting for its tick.
  void Keep(uint64_t bytes);
  void Reset();

 private:
  friend class DecodeBudget;
  struct Entry;
  DecodeClaim(DecodeBudget* budget, std::shared_ptr<Entry> entry) : budget_(budget), entry_(std::move(entry)) {}
  DecodeBudget* budget_ = nullptr;
  std::shared_ptr<Entry> entry_;
};

class DecodeBudget {
 public:
  // How long a share that must be had waits for others to give way.
  static constexpr std::chrono::milliseconds kMaxClaimWait{2000};

  explicit DecodeBudget(uint64_t limit = kDecodeMemoryBudget) : limit_(limit) {}
  // The process's budget.
  static DecodeBudget& Shared();

  // Asked of a share that may give way: true when its memory is (or will
  // soon be) given back, false when it no longer may. Called on the thread
  // that waits, with no lock of the budget's held.
  using GiveWay = std::function<bool()>;

  // `bytes` when they fit beside what is held; else nothing.
  std::optional<DecodeClaim> TryTake(uint64_t bytes, GiveWay giveWay = nullptr);
  // `bytes` once they fit: while they do not, it waits as long as some
  // share is a decode under way (its end gives memory back). Nothing when
  // nothing under way would make room, or once `stop` says so (asked with
  // the budget's lock held, when Wake is called and now and then).
  std::optional<DecodeClaim> TakeWhenFree(uint64_t bytes, const std::function<bool()>& stop, GiveWay giveWay = nullptr);
  // Has the waits look at their flags again.
  void Wake();
  // `bytes`, waiting as above; nothing only when `cancel` was set first.
  std::optional<DecodeClaim> Take(uint64_t bytes, const std::atomic<bool>* cancel, GiveWay giveWay = nullptr);

  uint64_t InUse() const;
  // The most held at once since the last ResetPeak.
  uint64_t Peak() const;
  // The most decodes under way at once since the last ResetPeak.
  unsigned PeakRunning() const;
  void ResetPeak();
  uint64_t Limit() const;
  void SetLimit(uint64_t bytes);

 private:
  friend class DecodeClaim;
  using Entry = DecodeClaim::Entry;
  DecodeClaim Add(uint64_t bytes, GiveWay giveWay);  // with the lock held
  // Whether some other share will still give memory back (with the lock held).
  bool OthersMayGive() const;
  // The shares to ask, newest first, until enough would come free.
  std::vector<std::shared_ptr<Entry>> ToAsk(uint64_t bytes);
  void Release(Entry& entry, uint64_t keep);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::shared_ptr<Entry>> entries_;
  uint64_t limit_;
  uint64_t used_ = 0, peak_ = 0;
  unsigned running_ = 0, peakRunning_ = 0;  // shares that are decodes under way
  unsigned waiting_ = 0;  // shares that must be had, waiting
};

}  // namespace mivrel
