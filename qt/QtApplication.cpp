// Program entry on Qt: the application and its title, Qt's own Japanese
// texts, the main window with FormCreate, the loop, then FormDestroy.
#include "qt/QtApplication.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include "app/ErrorDisplay.h"
#include "app/SlideForm.h"
#include "platform/Signals.h"
#include "qt/MainWindow.h"
#include "qt/QtConvert.h"

namespace mivrel::qt {

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/zededuzuv-%1.png").arg(size), QSize(size, size));
  return icon;
}

int RunApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  // The name only: a display name would be appended to every window caption.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  QApplication::setFont(JapaneseGothicFont(12));

  // The interface is Japanese: Qt's own dialogs and buttons read so too.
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
