// The shell's one way to run work beside the GUI thread and take its result
// on it: the work runs on the shared pool (base/ThreadPool), and its outcome
// is posted back to an object on the GUI thread, where it lands. The file
// dialogs' reads, the responsive wait (qt/ResponsiveWait.h) and the picture
// pane's decodes all go through here.
//
// Exceptions: one that escapes the work is caught on the worker, carried in
// the Outcome and raised again on the GUI thread by Take, where the value is
// taken. A caller for whom a failure means "nothing" says so with TakeOr.
// The landing itself runs from the event loop and must not throw.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/BackgroundTask.h"
#include "base/ThreadPool.h"

namespace mivrel::qt {

// Work that ends within a frame is taken as if done at once: nothing could
// have been seen or typed meanwhile.
inline constexpr std::chrono::milliseconds kFrame{16};

class Landing;

// What a work made: its value, or the exception that escaped it.
template <class T>
class Outcome {
 public:
  // The value; the work's exception raised again here.
  T Take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }
  // The value, or `otherwise` when the work threw.
  T TakeOr(T otherwise) { return error_ ? std::move(otherwise) : std::move(*value_); }
  bool Failed() const { return error_ != nullptr; }

 private:
  friend class Landing;
  template <class Work>
  void Make(Work& work, const std::atomic<bool>& cancel) noexcept {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&, const std::atomic<bool>&>>) {
        work(cancel);
        value_.emplace();
      } else {
        value_.emplace(work(cancel));
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::optional<T> value_;
  std::exception_ptr error_;
};

// A work's value type: what it returns, std::monostate for nothing.
template <class Work>
using ValueOf = std::conditional_t<std::is_void_v<std::invoke_result_t<Work&, const std::atomic<bool>&>>,
                                   std::monostate, std::invoke_result_t<Work&, const std::atomic<bool>&>>;

// One slot for work beside the GUI thread whose outcome lands at `receiver`
// (an object on the GUI thread that outlives the slot: keep the slot as its
// member). Holds one work at a time; starting another drops the one before.
// All calls are the GUI thread's.
class Landing {
 public:
  explicit Landing(QObject* receiver);
  // Drops the work: whatever it makes goes nowhere, and it may post nothing
  // once this has returned.
  ~Landing();
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // Runs `work(cancel)` on the pool and then, on the GUI thread, `land` with
  // its Outcome: as soon as the event loop takes the post, or at once in
  // LandWithin. `work` must own everything it touches (copies, shared
  // pointers), since it may outlive the slot and the receiver; `land` runs
  // only while the slot still holds this work. `cancel` is the work's token
  // (a new one when none is given).
  template <class Work, class Land>
  void Start(Work work, Land land, TaskPriority priority = TaskPriority::Foreground, CancelToken cancel = {}) {
    using Value = ValueOf<Work>;
    Drop();
    if (!cancel) cancel = MakeCancelToken();
    auto outcome = std::make_shared<Outcome<Value>>();
    flight_ = std::make_shared<Flight>();
    flight_->land = [outcome, land = std::move(land)]() mutable { land(std::move(*outcome)); };
    // The work holds its outcome, its token, the post's way back and its own
    // inputs: nothing of the receiver's.
    flight_->task = ThreadPool::Shared().Submit(
        [outcome, work = std::move(work), cancel, site = site_, flight = flight_]() mutable {
          outcome->Make(work, *cancel);
          site->Post(flight);
        },
        cancel, priority);
  }

  // Waits at most `timeout` for the work; if it ends meanwhile, it lands
  // here and now (its post then finds nothing to do). True once landed.
  bool LandWithin(std::chrono::milliseconds timeout);
  // Started and not yet landed (nor dropped).
  bool Busy() const { return flight_ && flight_->land; }
  // Sets the token of a work not yet landed; what it makes still lands.
  void Cancel();
  // Sets the token of a work not yet landed and forgets the work: its
  // outcome never lands.
  void Drop();

 private:
  struct Flight {
    std::shared_ptr<BackgroundTask> task;
    std::function<void()> land;  // the GUI thread's alone; emptied once it has run
    static void Land(const std::shared_ptr<Flight>& flight);
  };
  // The workers' only way back: posts reach the receiver while the slot
  // lives; the slot closes it, under the same lock, before it goes.
  struct Site {
    std::mutex mutex;
    QObject* receiver = nullptr;
    void Post(const std::shared_ptr<Flight>& flight);
  };
  std::shared_ptr<Site> site_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace mivrel::qt
