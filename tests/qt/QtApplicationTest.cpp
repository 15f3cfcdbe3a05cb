// The run's set-up: no settings files, the platform chosen, no session bus
// of the viewer's own.
#include <gtest/gtest.h>

#include <QSettings>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "QtTestSupport.h"
#include "qt/FileDialog.h"
#include "qt/QtApplication.h"
#include "support/TestSupport.h"

namespace mivrel::qt {
namespace {

TEST(QtSettings, QtsSettingsFilesCanBeNeitherReadNorWritten) {
  App();  // which calls KeepNoSettings() first, as the program does
  for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
    QSettings settings(QSettings::IniFormat, scope, QStringLiteral("QtProject"));
    EXPECT_TRUE(settings.fileName().startsWith(QStringLiteral("/dev/null/"))) << settings.fileName().toStdString();
    EXPECT_TRUE(settings.allKeys().isEmpty());
  }
  QSettings fileDialogs(QSettings::UserScope, QStringLiteral("QtProject"));
  EXPECT_TRUE(fileDialogs.fileName().startsWith(QStringLiteral("/dev/null/"))) << fileDialogs.fileName().toStdString();
  fileDialogs.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///tmp"));
  fileDialogs.sync();
  EXPECT_EQ(fileDialogs.status(), QSettings::AccessError);
}

TEST(QtPlatform, AWaylandDesktopThatOffersX11IsUsedThroughItUnlessAPlatformWasChosen) {
  App();
  const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")};
  struct Case {
    const char* platform;
    const char* wayland;
    const char* x11;
    const char* chosen;
  } cases[] = {
      {"", "wayland-0", ":0", "xcb"},
      {"", "wayland-0", "", ""},         // no XWayland: Qt's own choice
      {"", "", ":0", ""},                // X11 alone: Qt picks it anyway
      {"wayland", "wayland-0", ":0", "wayland"},  // the user's choice stands
  };
  for (const Case& c : cases) {
    qputenv("QT_QPA_PLATFORM", c.platform);
    qputenv("WAYLAND_DISPLAY", c.wayland);
    qputenv("DISPLAY", c.x11);
    ChoosePlatform();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM").toStdString(), c.chosen) << c.platform << " " << c.wayland << " " << c.x11;
  }
  qputenv("QT_QPA_PLATFORM", saved[0]);
  qputenv("WAYLAND_DISPLAY", saved[1]);
  qputenv("DISPLAY", saved[2]);
}

// Without a session bus, D-Bus would launch one for the viewer (dbus-x11's
// dbus-launch), which outlives it; a bus that is there is used.
TEST(QtPlatform, NoSessionBusIsStartedWhereNoneRunsAndOneThatRunsIsUsed) {
  const QByteArray saved[] = {qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR")};
  test::TempDir withBus, withoutBus;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = withBus.File("bus");
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  withoutBus.Write("bus", std::string("a plain file is no bus"));
  struct Case {
    std::string address, runtime, want;
  } cases[] = {
      {"", "", "disabled:"},
      {"", withoutBus.Path(), "disabled:"},
      {"", withBus.Path(), ""},  // libdbus finds the user's bus there itself
      {"unix:path=/run/user/1000/bus", "", "unix:path=/run/user/1000/bus"},
      {"unix:path=/nowhere/bus", "", "unix:path=/nowhere/bus"},  // named, unreachable: D-Bus starts none
  };
  for (const Case& c : cases) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str());
    qputenv("XDG_RUNTIME_DIR", c.runtime.c_str());
    StartNoSessionBus();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString(), c.want) << c.address << " " << c.runtime;
  }
  close(fd);
  for (const auto& [name, value] : {std::pair{"DBUS_SESSION_BUS_ADDRESS", saved[0]}, std::pair{"XDG_RUNTIME_DIR", saved[1]}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
}

}  // namespace
}  // namespace mivrel::qt
