// Program entry on Qt: the application and its title, Qt's own Japanese
// texts, the main window with FormCreate, the loop, then FormDestroy.
#include "qt/QtApplication.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ErrorDisplay.h"
#include "app/SlideForm.h"
#include "base/Signals.h"
#include "qt/MainWindow.h"
#include "qt/QtConvert.h"
#include "qt/ShellStyle.h"

namespace mivrel::qt {

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/zededuzuv-%1.png").arg(size), QSize(size, size));
  return icon;
}

void KeepNoSettings() {
  // The program keeps no settings between runs, but Qt's file dialog keeps
  // its history and last folder in QtProject.conf under the user's
  // configuration folder, and reads them back in the next run. Every
  // settings file Qt might open is pointed below a device file instead,
  // where no file can be created, by anyone: nothing is read and nothing is
  // written, with nothing to clean up even after a crash.
  const QString nowhere = QStringLiteral("/dev/null/mivrel-keeps-no-settings");
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, nowhere);
}

void ChoosePlatform() {
  // A Wayland client cannot place its own windows, so the window and its
  // dialogs would no longer be centred; where the desktop offers X11 too
  // (XWayland), the viewer runs there. A platform the user chose stands.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void StartNoSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  // libdbus's own default before it launches a bus: the user's bus socket.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (!runtime.isEmpty() && stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  // An address no transport takes: Qt's (and GLib's) connections fail at
  // once, where an unset one would make libdbus run dbus-launch.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

std::string NoDisplayMessage() {
  const QByteArray x11 = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  std::string line = "zededuzuv: no display to open the window on: ";
  if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
    return line + "the platform \"" + platform.toStdString() + "\" in QT_QPA_PLATFORM cannot be used";
  if (x11.isEmpty() && wayland.isEmpty())
    return line + "set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to the desktop's display";
  if (!x11.isEmpty()) return line + "cannot connect to DISPLAY \"" + x11.toStdString() + "\"; set it to a running X display";
  return line + "cannot connect to WAYLAND_DISPLAY \"" + wayland.toStdString() + "\"; set it to a running Wayland display";
}

namespace {
// The window whose clean-up runs should the process exit under it: Qt's X11
// platform calls exit(1) when the display goes away, from whatever loop is
// running, without returning from the loop or closing the window.
MainWindow* g_exitingWindow = nullptr;

void DestroyAtExit() {
  if (g_exitingWindow) g_exitingWindow->DestroyNow();
}

// What Qt says while the application starts, held back: when no display
// can be opened Qt ends the process after a page of its own (with advice
// to reinstall); the viewer says one line instead and exits 1.
QStringList& HeldMessages() {
  static QStringList held;
  return held;
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::string line = NoDisplayMessage() + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    _exit(1);
  }
  HeldMessages() << qFormatLogMessage(type, context, text);
}
}  // namespace

int RunApplication(int argc, char** argv) {
  FillClosedStandardStreams();
  KeepNoSettings();
  ChoosePlatform();
  StartNoSessionBus();
  qInstallMessageHandler(HoldStartupMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  for (const QString& held : HeldMessages()) std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
  HeldMessages().clear();
  // The name only: a display name would be appended to every window caption.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  QApplication::setFont(JapaneseGothicFont(12));
  UseShellStyle();

  // The interface is Japanese: Qt's own dialogs and buttons read so too,
  // and dates and sizes take Japanese forms.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  QTranslator qtbase;
  if (qtbase.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtbase);

  // Interrupt, terminate and hang-up (a log-out) end the run as a close
  // does, so FormDestroy still removes the deciphered temporary pictures.
  InstallTerminationHandlers();

  QtToolkit ui;
  TSlideForm form(ui);
  int rc = 0;
  {
    MainWindow window(form, ui);
    QSocketNotifier termination(TerminationFd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, [&window] {
      DrainTerminationFd();
      window.EndBySignal(TerminationSignal());
    });
    // The X connection breaking, and a session manager's quit, run the
    // same clean-up as a close.
    g_exitingWindow = &window;
    static const bool registered = std::atexit(DestroyAtExit) == 0;
    (void)registered;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.Destroy(); });
    window.Create();
    window.ShowCentred();
    rc = QApplication::exec();
    window.Destroy();
    g_exitingWindow = nullptr;
  }
  // The parent sees the signal that ended the run.
  if (TerminationRequested()) EndBySignal(TerminationSignal());
  return rc;
}

}  // namespace mivrel::qt
