// What the shell's tests share: one application on the offscreen platform
// with a desktop-sized screen, the real window over a real form, keys and
// modal windows driven from outside, and the one wait for what the pool
// posts back.
#pragma once

#include <QApplication>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "app/SlideForm.h"
#include "qt/FileDialog.h"
#include "qt/MainWindow.h"
#include "qt/QtToolkit.h"

namespace mivrel::qt {

// The one application of the test program, made on first use.
QApplication& App();

struct WithApp {
  WithApp() { App(); }
};

// The real window over a real form, with no timer attached until Create().
struct Shell : WithApp {
  QtToolkit ui;
  TSlideForm form{ui};
  MainWindow window{form, ui};
};

// Runs the event loop until `done` holds, for at most `limit`: the pool's
// results come back as posted events. False when `limit` ran out.
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// UTF-8 bytes as Qt's text, whatever the shell would show for them.
QString Utf8(const std::string& s);

// Runs `inspect` on the modal window that the next call opens, from inside
// its own loop; whatever the inspection did, that window is closed after it
// so that a failed check cannot hang the test.
void WhenModalOpens(std::function<void(QWidget*)> inspect);

void SendKey(QWidget* to, int key, const QString& text = {});

// Waits until what `d` reads or looks up beside the GUI thread has landed:
// at once on an idle machine, where it ends within the frame, later on a
// loaded one.
void Settle(FileDialog* d);

// The row of `d`'s list shown as `shown`, or a failure.
int RowShownAs(FileDialog* d, const QString& shown);

// Holds the works that pass through it until opened, as storage that hangs.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int passed = 0;
  void Pass();
  void Open();
  // Whether `n` works have passed within five seconds.
  bool WaitPassed(int n);
};

}  // namespace mivrel::qt
