// Work beside the GUI thread and its landing back on it: at once within a
// frame, later through the event loop, never once dropped or once its slot
// has gone, and a work's exception carried to where its value is taken.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "qt/Landing.h"

namespace mivrel::qt {
namespace {

TEST(QtLanding, QuickWorkLandsAtOnceAndSlowWorkLandsLaterOnTheGuiThreadOnce) {
  WithApp app;
  QObject receiver;
  Landing slot(&receiver);
  int landed = 0;
  std::string value;
  QThread* landedOn = nullptr;
  const auto land = [&](Outcome<std::string> outcome) {
    ++landed;
    value = outcome.Take();
    landedOn = QThread::currentThread();
  };

  const CancelToken quick = MakeCancelToken();
  slot.Start([](const std::atomic<bool>&) { return std::string("quick"); }, land, TaskPriority::Foreground, quick);
  EXPECT_TRUE(slot.Busy());
  ASSERT_TRUE(slot.LandWithin(std::chrono::seconds(5)));
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(value, "quick");
  EXPECT_FALSE(slot.Busy());
  QApplication::processEvents();  // its post finds nothing left to do
  EXPECT_EQ(landed, 1);
  // Once landed, the work is over: its token, which its caller may use
  // again, is left alone whatever the slot does next.
  slot.Cancel();
  slot.Drop();
  EXPECT_FALSE(quick->load());

  auto gate = std::make_shared<Gate>();
  slot.Start(
      [gate](const std::atomic<bool>&) {
        gate->Pass();
        return std::string("slow");
      },
      land);
  EXPECT_FALSE(slot.LandWithin(kFrame));
  EXPECT_TRUE(slot.Busy());
  gate->Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return landed == 2; }));
  EXPECT_EQ(value, "slow");
  EXPECT_EQ(landedOn, receiver.thread());
  EXPECT_FALSE(slot.Busy());
  QApplication::processEvents();
  EXPECT_EQ(landed, 2);
}

TEST(QtLanding, DroppedReplacedOrOrphanedWorkNeverLandsAndCancelledWorkStillDoes) {
  WithApp app;
  auto gate = std::make_shared<Gate>();
  const auto held = [gate](const std::atomic<bool>& cancel) {
    gate->Pass();
    return cancel.load();
  };
  std::vector<std::string> landed;
  auto receiver = std::make_unique<QObject>();
  Landing slot(receiver.get());

  CancelToken dropped = MakeCancelToken();
  slot.Start(held, [&](Outcome<bool>) { landed.push_back("dropped"); }, TaskPriority::Foreground, dropped);
  slot.Drop();
  EXPECT_TRUE(dropped->load());
  EXPECT_FALSE(slot.Busy());

  CancelToken replaced = MakeCancelToken();
  slot.Start(held, [&](Outcome<bool>) { landed.push_back("replaced"); }, TaskPriority::Foreground, replaced);
  slot.Start(held, [&](Outcome<bool> o) { landed.push_back(o.Take() ? "cancelled" : "not told"); });
  EXPECT_TRUE(replaced->load()) << "newer work drops the older";
  slot.Cancel();
  EXPECT_TRUE(slot.Busy()) << "cancelled work still lands";

  // A slot that goes with its receiver while its work runs.
  auto orphan = std::make_unique<QObject>();
  auto orphanSlot = std::make_unique<Landing>(orphan.get());
  orphanSlot->Start(held, [&](Outcome<bool>) { landed.push_back("orphan"); });
  orphanSlot.reset();
  orphan.reset();

  gate->Open();
  ASSERT_TRUE(gate->WaitPassed(4));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !slot.Busy(); }));
  QApplication::processEvents();
  EXPECT_EQ(landed, std::vector<std::string>{"cancelled"});
}

TEST(QtLanding, AWorksExceptionIsRaisedWhereItsValueIsTakenOrTurnedIntoWhatTheCallerSays) {
  WithApp app;
  QObject receiver;
  Landing slot(&receiver);
  std::optional<Outcome<int>> made;
  slot.Start([](const std::atomic<bool>&) -> int { throw std::runtime_error("unreadable"); },
             [&](Outcome<int> outcome) { made.emplace(std::move(outcome)); });
  ASSERT_TRUE(slot.LandWithin(std::chrono::seconds(5))) << "landing itself never throws";
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->Failed());
  EXPECT_EQ(Outcome<int>(*made).TakeOr(-1), -1);
  EXPECT_THROW(made->Take(), std::runtime_error);

  slot.Start([](const std::atomic<bool>&) { return 7; }, [&](Outcome<int> outcome) { made.emplace(std::move(outcome)); });
  ASSERT_TRUE(slot.LandWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(made->Failed());
  EXPECT_EQ(made->TakeOr(-1), 7);
}

}  // namespace
}  // namespace mivrel::qt
