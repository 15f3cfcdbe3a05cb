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
  // On a thread of its own; past a frame, the main window's responsive wait.
  bool RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) override;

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
};

}  // namespace mivrel::qt
