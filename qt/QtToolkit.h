// The toolkit the logic talks to, on Qt: message boxes, file dialogs, the
// model dialogs, help, the hourglass, closing, the error report.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "components/Toolkit.h"
#include "qt/ResponsiveWait.h"

namespace mivrel::qt {

class MainWindow;

// IToolkit on Qt widgets. Every box and dialog is modal and owned by the
// main window once there is one.
class QtToolkit : public IToolkit {
 public:
  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                       MsgIcon icon) override;
  std::optional<std::string> OpenFileDialog(const FileDialogOptions& options) override;
  std::optional<std::string> SaveFileDialog(const FileDialogOptions& options) override;
  void ShowModal(TForm& dialog) override;
  void ShowHelpContents() override;
  void SetWaitCursor(bool on) override;
  void CloseMainWindow() override;
  void ShowErrorReport(const std::string& text, const std::string& caption) override;
  // On the shared pool, in the responsive wait (here, to its end, while
  // there is no main window).
  bool RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) override;
  // The handlers' waits: the main window asks whether one is under way and
  // ends them when it closes.
  ResponsiveWait& Waits() { return waits_; }

  void SetMainWindow(MainWindow* window) { window_ = window; }
  // Tests put this in place of the real box.
  std::function<void(const std::string& text, const std::string& caption)> errorReportHook;
  // The help window once it has been opened.
  QDialog* HelpWindow() const { return help_; }

 private:
  QWidget* Owner() const;
  std::optional<std::string> RunFileDialog(const FileDialogOptions& options, bool save);
  QPointer<MainWindow> window_;
  QPointer<QDialog> help_;
  int waitCursors_ = 0;
  ResponsiveWait waits_;
};

}  // namespace mivrel::qt
