#include "QtTestSupport.h"

#include <unistd.h>

#include <QLocale>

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
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mivrel::qt
