// What the shell's tests share: one application on the offscreen platform
// with a desktop-sized screen, and a wait for what the pool posts back.
#pragma once

#include <QApplication>

#include <chrono>
#include <functional>

namespace mivrel::qt {

// The one application of the test program, made on first use.
QApplication& App();

struct WithApp {
  WithApp() { App(); }
};

// Runs the event loop until `done` holds, for at most `limit`: the pool's
// results come back as posted events. False when `limit` ran out.
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace mivrel::qt
