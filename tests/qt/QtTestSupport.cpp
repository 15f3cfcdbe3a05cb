#include "QtTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QTimer>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qt/QtApplication.h"
#include "qt/ShellStyle.h"
#include "support/TestSupport.h"

namespace mivrel::qt {

namespace {
// The offscreen platform's screen is 800x600 unless told otherwise, smaller
// than the window; these tests want a desktop screen. Test cases run as
// processes of their own, side by side: each writes its own description,
// which the platform reads while the application is created.
std::string ScreenConfigPath() {
  return (std::filesystem::temp_directory_path() / ("mivrel-test-qt-screen-" + std::to_string(getpid()) + ".json"))
      .string();
}
}  // namespace

QApplication& App() {
  static int argc = 3;
  static char name[] = "test_qt";
  static char option[] = "-platform";
  static std::string platform = "offscreen:configfile=" + ScreenConfigPath();
  static char* argv[] = {name, option, platform.data(), nullptr};
  static QApplication* app = [] {
    const std::string json = R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    test::WriteFile(ScreenConfigPath(), std::vector<uint8_t>(json.begin(), json.end()));
    KeepNoSettings();
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Never destroyed: Qt's statics outlive the test cases.
    auto* created = new QApplication(argc, argv);
    UseShellStyle();
    std::filesystem::remove(ScreenConfigPath());
    return created;
  }();
  return *app;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

void WhenModalOpens(std::function<void(QWidget*)> inspect) {
  QTimer::singleShot(0, [inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    inspect(modal);
    if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible()) d->done(QDialog::Rejected);
  });
}

void SendKey(QWidget* to, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
}

void Settle(FileDialog* d) {
  EXPECT_TRUE(ProcessEventsUntil([d] { return !d->Busy(); })) << "the dialog's reads never landed";
}

int RowShownAs(FileDialog* d, const QString& shown) {
  const int row = d->Model().RowShownAs(shown);
  EXPECT_GE(row, 0) << "not listed: " << shown.toStdString();
  return row;
}

void Gate::Pass() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return open; });
  ++passed;
  changed.notify_all();
}

void Gate::Open() {
  std::lock_guard lock(mutex);
  open = true;
  changed.notify_all();
}

bool Gate::WaitPassed(int n) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(5), [&] { return passed >= n; });
}

}  // namespace mivrel::qt
