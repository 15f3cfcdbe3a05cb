// The Qt shell: real widgets for TSlideForm's components. The logic never
// sees these classes; they call its handlers (always through the default
// error display) and mirror its component state onto the widgets afterwards.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ErrorDisplay.h"
#include "app/SlideForm.h"
#include "base/BackgroundTask.h"
#include "components/Components.h"
#include "qt/PanelWidget.h"
#include "qt/PictureWidget.h"
#include "qt/QtTimerDriver.h"
#include "qt/QtToolkit.h"

class QAction;
class QMenu;
class QStatusBar;

namespace mivrel::qt {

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
  // Runs FormDestroy if it has not run and ends the process by `signal`,
  // from whatever loop is running: a box, a dialog or a handler's wait.
  [[noreturn]] void EndBySignal(int signal);
  // The run ends now, from wherever it is (a signal, the display going
  // away): every wait ends and FormDestroy runs unless it has, outside the
  // default error display.
  void DestroyNow();

  // Runs a handler through the default error display, then mirrors the
  // components onto the widgets. Returns false when an error was reported.
  bool Dispatch(const std::function<void()>& handler);
  // A tick of the slide timer: dropped while an error report is open.
  void Tick();
  // Component state onto widgets: caption, menus, status bar, picture.
  void Mirror();
  // Whether a handler waits for work beside the GUI thread (the toolkit's
  // responsive wait). Meanwhile Esc, the close box and the close command act
  // at once; ticks that fall due merge into one and other input is queued,
  // to run in order once the handler that waits is done. Closing ends the
  // wait.
  bool Waiting() const { return ui_.Waits().Waiting(); }
  bool Closing() const { return closing_; }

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
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void AddItems(QMenu* menu, const TMenuItem& parent);
  void OpenPopup(QPoint globalPos);
  // Panel1's size in device pixels, from the panel's and the screen's scale.
  void FitPanelToDevice();
  // After every handler: mirror, bring the decode ahead up to date, then
  // run what was queued while a handler waited.
  void AfterHandler();
  void RunQueued();
  void TickNow();
  // Keyboard access to the menus: F10, and Shift+F10 or the Menu key.
  void OpenFirstMenu();
  void OpenPopupByKey();
  // After a menu closes, by Esc or by a click elsewhere.
  void RefocusAfterMenu();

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
  // Decoding ahead runs on the shared pool, beside the GUI thread.
  PoolTaskRunner runner_;
  bool closing_ = false;
  bool runningQueue_ = false;
  bool tickQueued_ = false;
  // Input that came while a handler waited, in order. A key's repeats that
  // come meanwhile merge into one entry (repeatOf: the key), so a held key
  // steps once per wait, and a queued repeat goes when the key is let go.
  struct Queued {
    std::function<void()> run;
    int repeatOf = 0;
  };
  std::deque<Queued> queued_;
  // A resize plans the decode ahead again once the size has settled.
  QTimer replan_;
};

}  // namespace mivrel::qt
