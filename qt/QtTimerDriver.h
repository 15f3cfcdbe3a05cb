// Timer1's clock: a precise QTimer on the GUI thread.
#pragma once

#include <QTimer>

#include "components/Components.h"

namespace mivrel::qt {

class QtTimerDriver : public ITimerDriver {
 public:
  QTimer timer;
  QtTimerDriver() { timer.setTimerType(Qt::PreciseTimer); }
  bool Start(int intervalMs) override {
    timer.start(intervalMs);
    return timer.isActive();
  }
  void Stop() override { timer.stop(); }
};

}  // namespace mivrel::qt
