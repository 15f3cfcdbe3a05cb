#include "qt/QtToolkit.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "qt/BusyPointer.h"
#include "qt/FileDialog.h"
#include "qt/MainWindow.h"
#include "qt/ModelDialog.h"
#include "qt/PicturePreview.h"
#include "qt/QtConvert.h"
#include "qt/ShellStyle.h"
#include "qt/WindowPlacer.h"

namespace mivrel::qt {

namespace {
const QUrl kHelpContents(QStringLiteral("qrc:/help/index.html"));
}  // namespace

QWidget* QtToolkit::Owner() const { return window_.data(); }

MsgResult QtToolkit::MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                MsgIcon icon) {
  if (window_) window_->Mirror();
  QMessageBox box(Owner());
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(icon == MsgIcon::None ? QMessageBox::NoIcon : QMessageBox::Critical);
  // The labels are set here whether or not Qt's translations were found.
  QPushButton* yes = nullptr;
  if (buttons == MsgButtons::YesNo) {
    yes = box.addButton(QMessageBox::Yes);
    yes->setText(QStringLiteral("はい"));
    box.addButton(QMessageBox::No)->setText(QStringLiteral("いいえ"));
    box.setDefaultButton(yes);
  } else {
    box.addButton(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  }
  PrepareBox(box);
  WindowPlacer::Centre(&box, Owner());
  BusyPointer::Pause();
  box.exec();
  if (buttons == MsgButtons::Ok) return MsgResult::Ok;
  return box.clickedButton() == yes ? MsgResult::Yes : MsgResult::No;
}

std::optional<std::string> QtToolkit::RunFileDialog(const FileDialogOptions& options, bool save) {
  if (window_) window_->Mirror();
  // No folder is given: the dialog starts where the show is, not where an
  // earlier dialog (of this run or of another) was left. A typed name need
  // not exist; the caller decides what it means. The dialog has no
  // read-only box to show, whatever hideReadOnly says. The start folder is
  // chosen beside the GUI thread, with the first read.
  FileDialog dialog(Owner(), options, save, std::string());
  // Room for the four columns (and the picture pane beside them); on a
  // small screen the placer makes it fit.
  dialog.resize(760 + (dialog.Preview() ? dialog.Preview()->minimumWidth() : 0), 440);
  MakeRoomForTitle(dialog);
  WindowPlacer::Centre(&dialog, Owner());
  BusyPointer::Pause();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The chosen file's own bytes, whatever its name's encoding.
  return dialog.Chosen();
}

std::optional<std::string> QtToolkit::OpenFileDialog(const FileDialogOptions& options) {
  return RunFileDialog(options, false);
}

std::optional<std::string> QtToolkit::SaveFileDialog(const FileDialogOptions& options) {
  return RunFileDialog(options, true);
}

void QtToolkit::ShowModal(TForm& model) {
  if (window_) window_->Mirror();
  QPointer<MainWindow> window = window_;
  auto dialog = ModelDialog::Build(model, Owner(), [window](const std::function<void()>& handler) {
    if (window) {
      window->Dispatch(handler);
      return;
    }
    try {
      handler();
    } catch (...) {
    }
  });
  if (dialog) {
    dialog->CentreOver(Owner());
    BusyPointer::Pause();
    dialog->exec();
  }
  if (!model.Closed()) model.Close(TModalResult::Cancel);
}

void QtToolkit::ShowHelpContents() {
  if (!help_) {
    // The program's own help, bundled into the binary and shown in a
    // window of its own: it needs no help viewer and no file on disk.
    auto* dialog = new QDialog(Owner(), Qt::Window);
    dialog->setObjectName(QStringLiteral("HelpWindow"));
    dialog->setWindowTitle(QStringLiteral("Mivrel ZededUzuv の使い方"));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("HelpText"));
    browser->setOpenExternalLinks(false);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    dialog->resize(600, 560);
    WindowPlacer::Centre(dialog, Owner());
    help_ = dialog;
  }
  auto* browser = help_->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
  browser->setSource(kHelpContents);
  browser->scrollToAnchor(QStringLiteral("contents"));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void QtToolkit::SetWaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++waitCursors_;
  } else if (waitCursors_ > 0) {
    QApplication::restoreOverrideCursor();
    --waitCursors_;
  }
}

bool QtToolkit::RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) {
  if (!window_) {
    work();
    return true;
  }
  return waits_.Run(work, cancel);
}

void QtToolkit::CloseMainWindow() {
  if (window_) window_->close();
}

void QtToolkit::ShowErrorReport(const std::string& text, const std::string& caption) {
  if (errorReportHook) {
    errorReportHook(text, caption);
    return;
  }
  if (window_) window_->Mirror();
  QMessageBox box(Owner());
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(QMessageBox::Critical);
  box.addButton(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  PrepareBox(box);
  WindowPlacer::Centre(&box, Owner());
  BusyPointer::Pause();
  box.exec();
}

}  // namespace mivrel::qt
