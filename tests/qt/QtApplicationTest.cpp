// The run's set-up: no settings files, and the platform chosen.
#include <gtest/gtest.h>

#include <QSettings>

#include "QtTestSupport.h"
#include "qt/FileDialog.h"
#include "qt/QtApplication.h"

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

}  // namespace
}  // namespace mivrel::qt
