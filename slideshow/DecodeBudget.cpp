#include "slideshow/DecodeBudget.h"

#include <algorithm>

namespace mivrel {

struct DecodeClaim::Entry {
  uint64_t bytes = 0;
  bool running = true;  // a decode under way: it ends, and keeps at most its picture
  DecodeBudget::GiveWay giveWay;
  bool asked = false, refused = false;
};

DecodeClaim& DecodeClaim::operator=(DecodeClaim&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = other.budget_;
    entry_ = std::move(other.entry_);
    other.budget_ = nullptr;
  }
  return *this;
}

uint64_t DecodeClaim::Bytes() const {
  if (!entry_) return 0;
  std::lock_guard<std::mutex> lock(budget_->mutex_);
  return entry_->bytes;
}

void DecodeClaim::Keep(uint64_t bytes) {
  if (!entry_) return;
  if (bytes == 0) return Reset();
  budget_->Release(*entry_, bytes);
}

void DecodeClaim::Reset() {
  if (!entry_) return;
  budget_->Release(*entry_, 0);
  entry_.reset();
  budget_ = nullptr;
}

DecodeBudget& DecodeBudget::Shared() {
  static DecodeBudget* budget = new DecodeBudget();  // never destroyed: helpers may outlive main
  return *budget;
}

DecodeClaim DecodeBudget::Add(uint64_t bytes, GiveWay giveWay) {
  auto entry = std::make_shared<Entry>();
  entry->bytes = bytes;
  entry->giveWay = std::move(giveWay);
  entries_.push_back(entry);
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  peakRunning_ = std::max(peakRunning_, ++running_);
  return DecodeClaim(this, std::move(entry));
}

void DecodeBudget::Release(Entry& entry, uint64_t keep) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keep = std::min(keep, entry.bytes);
    used_ -= entry.bytes - keep;
    entry.bytes = keep;
    if (entry.running) --running_;
    entry.running = false;
    if (keep == 0)
      entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == &entry; }),
                     entries_.end());
  }
  released_.notify_all();
}

bool DecodeBudget::OthersMayGive() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& e) { return e->running || (e->giveWay && !e->refused); });
}

std::vector<std::shared_ptr<DecodeClaim::Entry>> DecodeBudget::ToAsk(uint64_t bytes) {
  uint64_t coming = 0;
  for (const auto& e : entries_)
    if (e->asked) coming += e->bytes;
  std::vector<std::shared_ptr<Entry>> ask;
  for (auto it = entries_.rbegin(); it != entries_.rend() && used_ - coming + bytes > limit_; ++it) {
    Entry& e = **it;
    if (!e.giveWay || e.asked || e.refused) continue;
    e.asked = true;
    coming += e.bytes;
    ask.push_back(*it);
  }
  return ask;
}

std::optional<DecodeClaim> DecodeBudget::TryTake(uint64_t bytes, GiveWay giveWay) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A share that must be had goes first.
  if (waiting_ > 0 || used_ + bytes > limit_) return std::nullopt;
  return Add(bytes, std::move(giveWay));
}

std::optional<DecodeClaim> DecodeBudget::TakeWhenFree(uint64_t bytes, const std::function<bool()>& stop,
                                                      GiveWay giveWay) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop()) return std::nullopt;
    if (waiting_ == 0 && used_ + bytes <= limit_) return Add(bytes, std::move(giveWay));
    // Only a decode that ends gives memory back by itself; kept pictures go
    // when their tick takes them, and the plan after it starts this again.
    if (waiting_ == 0 && running_ == 0) return std::nullopt;
    released_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void DecodeBudget::Wake() {
  // Under the lock, so that a wait between its look and its sleep is not missed.
  { std::lock_guard<std::mutex> lock(mutex_); }
  released_.notify_all();
}

std::optional<DecodeClaim> DecodeBudget::Take(uint64_t bytes, const std::atomic<bool>* cancel, GiveWay giveWay) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + kMaxClaimWait;
  ++waiting_;
  for (;;) {
    if (used_ + bytes <= limit_ || !OthersMayGive() || std::chrono::steady_clock::now() >= deadline) break;
    if (cancel && cancel->load()) {
      --waiting_;
      return std::nullopt;
    }
    const std::vector<std::shared_ptr<Entry>> ask = ToAsk(bytes);
    if (ask.empty()) {
      // The cancel flag has no signal of its own: it is looked at now and then.
      released_.wait_for(lock, std::chrono::milliseconds(10));
      continue;
    }
    lock.unlock();
    std::vector<std::shared_ptr<Entry>> refused;
    for (const auto& e : ask)
      if (!e->giveWay()) refused.push_back(e);
    lock.lock();
    for (const auto& e : refused) {
      e->refused = true;
      e->asked = false;
    }
  }
  --waiting_;
  return Add(bytes, std::move(giveWay));
}

uint64_t DecodeBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

uint64_t DecodeBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

unsigned DecodeBudget::PeakRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakRunning_;
}

void DecodeBudget::ResetPeak() {
  std::lock_guard<std::mutex> lock(mutex_);
  peak_ = used_;
  peakRunning_ = running_;
}

uint64_t DecodeBudget::Limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

void DecodeBudget::SetLimit(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = bytes;
  }
  released_.notify_all();
}

}  // namespace mivrel
