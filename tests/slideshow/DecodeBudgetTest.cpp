// The one decode budget: a share that must be had gets room from those
// that may give way, newest first, and passes the limit only alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "slideshow/DecodeBudget.h"

namespace mivrel {
namespace {

// Shares held as pictures kept ahead: each gives way (or refuses) when
// asked, at once, as a job's kept picture does.
struct Held {
  std::vector<DecodeClaim> claims;
  std::vector<int> asked;  // in the order asked
};

TEST(DecodeBudget, AShareThatMustBeHadGetsRoomFromTheNewestThatMayGiveWay) {
  struct Case {
    const char* what;
    std::vector<uint64_t> kept;  // oldest first
    std::vector<bool> mayGive;
    uint64_t need;
    std::vector<int> wantAsked;
    bool overLimit;  // only when nothing is left to give way
  };
  const Case cases[] = {
      {"it fits", {30, 30}, {true, true}, 40, {}, false},
      {"one gives way", {30, 30, 30}, {true, true, true}, 40, {2}, false},
      {"two give way", {30, 30, 30}, {true, true, true}, 70, {2, 1}, false},
      {"the next advance's refuses", {30, 30, 30}, {false, true, true}, 70, {2, 1}, false},
      {"a refusal is passed over", {30, 30, 30}, {true, true, false}, 40, {2, 1}, false},
      {"nothing may give way: it goes alone", {50, 40}, {false, false}, 30, {1, 0}, true},
      {"larger than the whole budget", {20}, {true}, 150, {0}, true},
  };
  for (const Case& c : cases) {
    DecodeBudget budget(100);
    Held held;
    for (size_t k = 0; k < c.kept.size(); ++k) {
      std::optional<DecodeClaim> claim = budget.TryTake(c.kept[k], [&held, &c, k] {
        held.asked.push_back(static_cast<int>(k));
        if (c.mayGive[k]) held.claims[k].Reset();
        return static_cast<bool>(c.mayGive[k]);
      });
      ASSERT_TRUE(claim) << c.what;
      claim->Keep(c.kept[k]);
      held.claims.push_back(std::move(*claim));
    }
    budget.ResetPeak();
    std::optional<DecodeClaim> forced = budget.Take(c.need, nullptr);
    ASSERT_TRUE(forced) << c.what;
    EXPECT_EQ(held.asked, c.wantAsked) << c.what;
    EXPECT_EQ(budget.Peak() > 100, c.overLimit) << c.what;
    EXPECT_EQ(forced->Bytes(), c.need) << c.what;
    forced.reset();
    held.claims.clear();
    EXPECT_EQ(budget.InUse(), 0u) << c.what;
  }
}

TEST(DecodeBudget, ItWaitsForDecodesUnderWayAndStopsThoseThatMayGiveWay) {
  DecodeBudget budget(100);
  std::mutex m;
  std::condition_variable changed;
  bool askedToStop = false;
  // A decode under way that gives way: it stops when asked, and its share
  // goes back once it has stopped (here: when the test says so).
  std::optional<DecodeClaim> ahead = budget.TryTake(60, [&] {
    std::lock_guard<std::mutex> lock(m);
    askedToStop = true;
    changed.notify_all();
    return true;
  });
  // A dropped decode, still running out: it is waited for, never asked.
  std::optional<DecodeClaim> dropped = budget.TryTake(30);
  ASSERT_TRUE(ahead && dropped);
  std::optional<DecodeClaim> forced;
  std::thread tick([&] { forced = budget.Take(50, nullptr); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return askedToStop; }));
  }
  // While it waits, nothing further ahead gets in before it.
  EXPECT_FALSE(budget.TryTake(1));
  ahead.reset();  // stopped
  tick.join();
  ASSERT_TRUE(forced);
  // 30 + 50 fit: it did not wait for the dropped decode, and never passed the limit.
  EXPECT_LE(budget.Peak(), 100u);
  EXPECT_EQ(budget.InUse(), 80u);
  forced.reset();

  // Now it must wait for the dropped one to end.
  std::thread second([&] { forced = budget.Take(90, nullptr); });
  dropped->Keep(0);  // ended, keeping nothing
  second.join();
  ASSERT_TRUE(forced);
  EXPECT_LE(budget.Peak(), 100u);
  forced.reset();

  // A cancel ends the wait with nothing.
  std::optional<DecodeClaim> running = budget.TryTake(80);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(budget.Take(50, &cancel));
  EXPECT_EQ(budget.InUse(), 80u);
}

// A decode ahead that does not fit waits for a decode under way to end and
// give its memory back, never for kept pictures, and stops when told.
TEST(DecodeBudget, ADecodeAheadWaitsForRoomOnlyWhileADecodeUnderWayWillGiveIt) {
  DecodeBudget budget(100);
  std::atomic<bool> stop{false};
  const auto stopped = [&] { return stop.load(); };
  std::optional<DecodeClaim> kept = budget.TryTake(50);
  kept->Keep(50);
  // Kept pictures alone: nothing will make room by itself.
  EXPECT_FALSE(budget.TakeWhenFree(60, stopped));
  EXPECT_TRUE(budget.TakeWhenFree(50, stopped));  // it fits
  EXPECT_EQ(budget.InUse(), 50u);

  // 50 kept and 30 under way: 40 more waits until that decode ends.
  std::optional<DecodeClaim> running = budget.TryTake(30);
  budget.ResetPeak();
  std::optional<DecodeClaim> got;
  std::thread ahead([&] { got = budget.TakeWhenFree(40, stopped); });
  running->Keep(5);  // ended, keeping its picture
  ahead.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(budget.InUse(), 95u);
  EXPECT_LE(budget.Peak(), 100u);  // it never took the room before it was there
  got.reset();

  // Told to stop while it waits: nothing, and nothing taken.
  running = budget.TryTake(30);
  std::thread dropped([&] { got = budget.TakeWhenFree(40, stopped); });
  stop = true;
  budget.Wake();
  dropped.join();
  EXPECT_FALSE(got);
  EXPECT_EQ(budget.InUse(), 80u);  // the kept 50 and the decode under way
}

}  // namespace
}  // namespace mivrel
