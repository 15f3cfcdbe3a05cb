#include "qt/Landing.h"

#include <QMetaObject>

namespace mivrel::qt {

Landing::Landing(QObject* receiver) : site_(std::make_shared<Site>()) { site_->receiver = receiver; }

Landing::~Landing() {
  Drop();
  std::lock_guard<std::mutex> lock(site_->mutex);
  site_->receiver = nullptr;
}

void Landing::Site::Post(const std::shared_ptr<Flight>& flight) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!receiver) return;
  try {
    // Queued: it runs on the receiver's thread, and Qt drops it if the
    // receiver is destroyed before it runs.
    QMetaObject::invokeMethod(
        receiver, [flight] { Flight::Land(flight); }, Qt::QueuedConnection);
  } catch (...) {
    // Out of memory for the post: the work's outcome is lost with it.
  }
}

void Landing::Flight::Land(const std::shared_ptr<Flight>& flight) {
  if (!flight->land) return;  // dropped, or landed within a frame
  std::function<void()> land = std::move(flight->land);
  flight->land = nullptr;
  land();
}

bool Landing::LandWithin(std::chrono::milliseconds timeout) {
  if (!Busy()) return false;
  if (!flight_->task->WaitFor(timeout)) return false;
  // Done: its end ordered the outcome's writes before this.
  Flight::Land(std::shared_ptr<Flight>(flight_));
  return true;
}

// A work that has landed is over: its token, which may be its caller's and
// used again, is left alone.
void Landing::Cancel() {
  if (Busy()) flight_->task->Cancel();
}

void Landing::Drop() {
  Cancel();
  if (flight_) flight_->land = nullptr;
  flight_.reset();
}

}  // namespace mivrel::qt
