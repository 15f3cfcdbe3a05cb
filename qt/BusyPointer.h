// The busy pointer while a slide is slow to appear. Work on the GUI thread
// (a decode there, or the loop that waits for a decode on another thread)
// reports its progress (base/Progress.h), and once the work has gone on
// for longer than a moment the pointer turns busy until the scope ends.
#pragma once

#include <chrono>

namespace mivrel::qt {

class BusyPointer {
 public:
  // Watches the work done while this lives; nested scopes join the outer one.
  explicit BusyPointer(std::chrono::milliseconds after = std::chrono::milliseconds(100));
  ~BusyPointer();
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

  // A box or dialog is about to wait for the user: the pointer is the
  // ordinary one over it, and work after it is timed afresh.
  static void Pause();

 private:
  static void OnProgress() noexcept;
};

}  // namespace mivrel::qt
