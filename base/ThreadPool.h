// The one pool of worker threads: stripes of a decode, pieces of a digest,
// folder sort keys, the decodes ahead and the work a handler waits for all
// run on it, so no thread is started per tick or per decode and the cores
// are never oversubscribed.
//
// It is sized from the cores this process may really use (base/UsableCores.h):
// its affinity mask and any CPU quota of its control group. Idle workers
// sleep on a condition variable: when nothing is queued the pool takes no CPU.
//
// Nested use cannot deadlock: whoever waits for a task that no worker has
// started yet runs it itself (BackgroundTask::Wait), and ParallelFor's caller
// works through the items with the workers, so every wait is on work that
// some thread is doing.
//
// A task may never end: a read from storage that hangs (a dead network
// mount) does not return. So that such reads cannot keep a handler's work
// from starting for good, a worker busy on one task for kStallAfter counts
// as stalled: while foreground work waits that no worker takes up, a
// watcher starts a spare worker for each stalled one. A spare stuck in turn
// counts as stalled too and gets a spare of its own, so however many reads
// hang, the next handler's read starts: the threads are the workers and
// one spare for each task stuck, each ending once its task has returned
// and no foreground work is left, at most kMaxSpares of them (that many
// reads hanging at once, each started by a user's command). Spares take
// foreground work only, so decoding ahead keeps its share exactly (a decode
// ahead stuck in a read holds its slot). The watcher sleeps while no task
// runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/BackgroundTask.h"

namespace mivrel {

// Foreground work is what a handler waits for (the tick's decode and its
// stripes): workers take it first. Background work (decoding ahead) runs on
// at most all workers but one, so a tick always finds a worker.
enum class TaskPriority { Foreground, Background };

class ThreadPool {
 public:
  // How long a task runs before its worker counts as stalled.
  static constexpr std::chrono::milliseconds kStallAfter{1000};
  // Spare workers at most, beside the pool's own.
  static constexpr unsigned kMaxSpares = 256;

  // `stallAfter`: kStallAfter but in tests.
  explicit ThreadPool(unsigned workers, std::chrono::milliseconds stallAfter = kStallAfter);
  // Waits for the queued and running tasks, then joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process's pool, UsableCores() workers, made on first use. It is
  // never destroyed: at exit the process ends under whatever still runs.
  static ThreadPool& Shared();

  // The pool's own workers (spares not counted).
  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }
  // Spare workers running now.
  unsigned Spares() const;
  // How many background tasks may run at once.
  unsigned BackgroundLimit() const { return backgroundLimit_; }

  // Queues `work`; the task is done when it has run (or been run by a waiter).
  std::shared_ptr<BackgroundTask> Submit(std::function<void()> work, CancelToken cancel,
                                         TaskPriority priority = TaskPriority::Foreground);

  // Runs body(i) for every i below n, on the calling thread and on up to
  // maxThreads - 1 workers (0: as many as the pool has), and returns when all
  // are done. The helpers have the priority of the task that calls, so a
  // decode ahead's stripes stay within the background limit. The first
  // exception a body throws is rethrown here, after every item has ended.
  void ParallelFor(size_t n, unsigned maxThreads, const std::function<void(size_t)>& body);

  // The priority of the task running on this thread (Foreground outside the pool).
  static TaskPriority CurrentPriority();

 private:
  using Clock = std::chrono::steady_clock;
  // What one worker (own or spare) is doing; slots of ended spares are reused.
  struct Slot {
    bool live = false, busy = false;
    Clock::time_point busySince;
  };
  void WorkerLoop(size_t slot, bool spare);
  void WatchLoop();
  void StartSpare();  // with the lock held
  // Whether queued work may start now (with the lock held).
  bool Runnable() const;
  bool BackgroundMayStart() const { return backgroundRunning_ < backgroundLimit_; }

  mutable std::mutex mutex_;
  std::condition_variable wake_, watch_, sparesEnded_;
  std::deque<std::shared_ptr<BackgroundTask>> foreground_, background_;
  unsigned backgroundRunning_ = 0;
  unsigned backgroundLimit_ = 1;
  unsigned busy_ = 0, live_ = 0, spares_ = 0;
  std::chrono::milliseconds stallAfter_;
  uint64_t started_ = 0;  // tasks taken up so far
  bool stopping_ = false;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::thread watcher_;
};

// Runs body(i) for i below n on the shared pool with at most `maxThreads`
// threads (0: all); with n < 2 or one thread, here and in order.
void ParallelFor(size_t n, unsigned maxThreads, const std::function<void(size_t)>& body);

}  // namespace mivrel
