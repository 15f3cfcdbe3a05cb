// The Qt shell: real widgets for TSlideForm's components. The logic never
// sees these classes; they call its handlers (always through the default
// error display) and mirror its component state onto the widgets afterwards.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ErrorDisplay.h"
#include "app/SlideForm.h"
#include "platform/Components.h"
#include "platform/Toolkit.h"

class QAction;
class QKeyEvent;
class QMenu;
class QStatusBar;

namespace mivrel::qt {

class MainWindow;

// "ＭＳ Ｐゴシック" at the given pixel height, falling back to an installed
// Japanese Gothic face.
QFont JapaneseGothicFont(int pixelHeight);

// The characters a key press types, as FormKeyPress receives them: the
// typed text's bytes, Esc as 27; keys that type nothing give nothing.
std::string KeyChars(const QKeyEvent& event);

// The file dialog's filter list in Qt's form: "desc (*.a *.b)".
QStringList QtNameFilters(const std::vector<FileFilter>& filters);

// Wraps a bitmap's pixels without copying; valid while the bitmap lives unchanged.
QImage WrapBitmap(const Bitmap& bitmap);

class QtTimerDriver : public ITimerDriver {
 public:
  QTimer timer;
  QtTimerDriver() { timer.setTimerType(Qt::PreciseTimer); }
  bool Start(int intervalMs) override {
    timer.start(intervalMs);
    return timer.isActive();
  }
  void Stop() override { timer.stop(); }
};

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

  void SetMainWindow(MainWindow* window) { window_ = window; }
  // Tests put these in place of the real boxes.
  std::function<void(const std::string& text, const std::string& caption)> errorReportHook;
  std::function<MsgResult(const std::string& text, const std::string& caption, MsgButtons, MsgIcon)>
      messageBoxHook;
  // The help window once it has been opened.
  QDialog* HelpWindow() const { return help_; }

 private:
  QWidget* Owner() const;
  std::optional<std::string> RunFileDialog(const FileDialogOptions& options, bool save);
  QPointer<MainWindow> window_;
  QPointer<QDialog> help_;
  int waitCursors_ = 0;
};

// Panel1: fills the client area above the status bar, carries the picture
// and opens the pop-up menu on a right click.
class PanelWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::function<void(QSize)> onResize;
  std::function<void(QPoint)> onContextMenu;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// Image1: draws the model's current bitmap stretched to its own bounds.
class PictureWidget : public QWidget {
  Q_OBJECT
 public:
  PictureWidget(const TImage& image, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TImage& image_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(TSlideForm& form, QtToolkit& ui);
  ~MainWindow() override;

  // Attaches the real timer (the show runs from here on) and runs FormCreate.
  void Create();
  // Shows the window at the centre of its screen.
  void ShowCentred();
  // Runs FormDestroy; only the first call does anything.
  void Destroy();

  // Runs a handler through the default error display, then mirrors the
  // components onto the widgets. Returns false when an error was reported.
  bool Dispatch(const std::function<void()>& handler);
  // A tick of the slide timer: dropped while an error report is open.
  void Tick();
  // Component state onto widgets: caption, menus, status bar, picture.
  void Mirror();

  TSlideForm& Form() { return form_; }
  TErrorDisplay& Errors() { return errors_; }
  QtTimerDriver& TimerDriver() { return timer_; }
  PanelWidget* Panel() const { return panel_; }
  PictureWidget* Picture() const { return picture_; }
  QMenu* PopupMenu() const { return popup_; }
  QStatusBar* StatusBar() const;
  QLabel* StatusLabel(int i) const { return status_.at(static_cast<size_t>(i)); }
  // The action that stands for a menu item (nullptr for separators).
  QAction* ActionFor(const TMenuItem* item) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void AddItems(QMenu* menu, const TMenuItem& parent);
  void OpenPopup(QPoint globalPos);

  TSlideForm& form_;
  QtToolkit& ui_;
  TErrorDisplay errors_;
  QtTimerDriver timer_;
  PanelWidget* panel_ = nullptr;
  PictureWidget* picture_ = nullptr;
  QMenu* popup_ = nullptr;
  std::vector<QLabel*> status_;
  std::vector<std::pair<const TMenuItem*, QAction*>> actions_;
  uint64_t shownVersion_ = ~uint64_t{0};
  bool destroyed_ = false;
};

}  // namespace mivrel::qt
