// Program entry on Qt: the application and its title, Qt's own Japanese
// texts, the main window with FormCreate, the loop, then FormDestroy.
#include "qt/QtApplication.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include "app/ErrorDisplay.h"
#include "app/SlideForm.h"
#include "base/Signals.h"
#include "qt/MainWindow.h"
#include "qt/QtConvert.h"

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

int RunApplication(int argc, char** argv) {
  KeepNoSettings();
  QApplication app(argc, argv);
  // The name only: a display name would be appended to every window caption.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  QApplication::setFont(JapaneseGothicFont(12));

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
  QSocketNotifier termination(TerminationFd(), QSocketNotifier::Read);
  QObject::connect(&termination, &QSocketNotifier::activated, [] {
    DrainTerminationFd();
    // Open boxes and dialogs close too, and their nested loops return.
    QApplication::closeAllWindows();
    QApplication::quit();
  });

  QtToolkit ui;
  TSlideForm form(ui);
  int rc = 0;
  {
    MainWindow window(form, ui);
    window.Create();
    window.ShowCentred();
    rc = QApplication::exec();
    window.Destroy();
  }
  // The parent sees the signal that ended the run.
  if (TerminationRequested()) EndBySignal(TerminationSignal());
  return rc;
}

}  // namespace mivrel::qt
