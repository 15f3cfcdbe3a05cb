#include "qt/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

#include "base/Signals.h"
#include "qt/BusyPointer.h"
#include "qt/QtConvert.h"
#include "qt/WindowPlacer.h"

// The icon and the help live in a static library: their resources are
// registered by hand, or the linker may drop them.
static void InitShellResources() { Q_INIT_RESOURCE(resources); }

namespace mivrel::qt {

namespace {
// A status panel: the text on a sunken one-pixel bevel drawn all round.
// The bar is lower than a CJK face's line box, so the text is placed by its
// letters (cap height and descent) rather than by the line box, and nothing
// is cut off.
class StatusPanel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());

    const QFontMetrics fm(font());
    const int ink = static_cast<int>(fm.capHeight()) + fm.descent();
    const int baseline = (height() - ink) / 2 + static_cast<int>(fm.capHeight());
    painter.setClipRect(rect().adjusted(1, 1, -1, -1));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPoint(3, baseline), text());
  }
};
}  // namespace

MainWindow::MainWindow(TSlideForm& form, QtToolkit& ui)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                               Qt::WindowCloseButtonHint),
      form_(form),
      ui_(ui),
      errors_(ui) {
  InitShellResources();
  setWindowTitle(Q(form_.Caption));
  setFont(JapaneseGothicFont(12));
  setFocusPolicy(Qt::StrongFocus);

  BuildMenus();

  panel_ = new PanelWidget(this);
  panel_->setObjectName(QStringLiteral("Panel1"));
  panel_->setBackgroundRole(QPalette::Button);
  panel_->setAutoFillBackground(true);
  panel_->onResize = [this](QSize) { FitPanelToDevice(); };
  replan_.setSingleShot(true);
  replan_.setInterval(150);
  connect(&replan_, &QTimer::timeout, this, [this] {
    if (!Waiting() && !closing_) form_.PlanDecodeAhead();
  });
  panel_->onContextMenu = [this](QPoint at) { OpenPopup(at); };
  setCentralWidget(panel_);
  picture_ = new PictureWidget(form_.Image1, panel_);
  picture_->setObjectName(QStringLiteral("Image1"));

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("sb"));
  bar->setFixedHeight(form_.sb.Height);
  for (size_t i = 0; i < form_.sb.Panels.size(); ++i) {
    auto* label = new StatusPanel(bar);
    label->setTextFormat(Qt::PlainText);
    // The last panel runs on to the bar's right end, as status bars do, so
    // a size such as "(1024 x 768)" is never cut off.
    const bool last = i + 1 == form_.sb.Panels.size();
    bar->addWidget(label, last ? 1 : 0);
    status_.push_back(label);
  }

  // The client area is what the layout fixes; the frame is the window
  // manager's, so the outer size follows as closely as it allows.
  resize(form_.ClientWidth, menuBar()->sizeHint().height() + form_.ClientHeight);

  connect(&timer_.timer, &QTimer::timeout, this, [this] {
    const BusyPointer busy;  // a slide slow to appear shows the busy pointer
    Tick();
  });
  ui_.SetMainWindow(this);
  Mirror();
}

MainWindow::~MainWindow() {
  // The form outlives the window: it must not keep our timer or our runner.
  form_.Timer1.SetDriver(nullptr);
  form_.DecodeAhead.SetRunner(nullptr);
  timer_.Stop();
  ui_.SetMainWindow(nullptr);
}

QStatusBar* MainWindow::StatusBar() const { return findChild<QStatusBar*>(QStringLiteral("sb")); }

void MainWindow::BuildMenus() {
  for (const TMenuItem* top : form_.MainMenu1.Items) {
    QMenu* menu = menuBar()->addMenu(Q(top->Caption));
    menu->setObjectName(Q(top->Name));
    actions_.emplace_back(top, menu->menuAction());
    AddItems(menu, *top);
    connect(menu, &QMenu::aboutToHide, this, &MainWindow::RefocusAfterMenu);
  }
  popup_ = new QMenu(this);
  popup_->setObjectName(Q(form_.PopupMenu1.Name));
  AddItems(popup_, form_.PopupMenu1);
  connect(popup_, &QMenu::aboutToHide, this, &MainWindow::RefocusAfterMenu);
}

void MainWindow::RefocusAfterMenu() {
  // Once the menu has gone (not when the next one of the bar opens), the
  // keys go to the window again: closed by Esc, the menu bar would keep
  // them, and the next space would open a menu instead of stepping on.
  QTimer::singleShot(0, this, [this] {
    if (QApplication::activePopupWidget()) return;
    setFocus(Qt::PopupFocusReason);
  });
}

void MainWindow::OpenFirstMenu() {
  const QList<QAction*> menus = menuBar()->actions();
  if (menus.isEmpty()) return;
  menuBar()->setActiveAction(menus.front());
  // The first item is highlighted, so Enter and the arrows work at once.
  if (QMenu* menu = menus.front()->menu())
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->isEnabled()) {
        menu->setActiveAction(a);
        break;
      }
}

void MainWindow::OpenPopupByKey() {
  if (popup_->isVisible()) return;
  QWidget* over = picture_->isVisible() ? static_cast<QWidget*>(picture_) : panel_;
  OpenPopup(over->mapToGlobal(over->rect().center()));
}

void MainWindow::AddItems(QMenu* menu, const TMenuItem& parent) {
  for (const TMenuItem* item : parent.Items) {
    if (item->IsSeparator()) {
      menu->addSeparator()->setObjectName(Q(item->Name));
      continue;
    }
    QAction* action = menu->addAction(Q(item->Caption));
    action->setObjectName(Q(item->Name));
    // The handler is looked up at the click, so a replaced OnClick counts.
    connect(action, &QAction::triggered, this, [this, item] {
      // The close command acts at once, also while a handler waits.
      if (Waiting() && item == &form_.Close1) {
        errors_.Run([item] { item->OnClick(); });
        return;
      }
      Dispatch([item] {
        if (item->OnClick) item->OnClick();
      });
    });
    actions_.emplace_back(item, action);
  }
}

QAction* MainWindow::ActionFor(const TMenuItem* item) const {
  for (const auto& [model, action] : actions_)
    if (model == item) return action;
  return nullptr;
}

void MainWindow::Create() {
  form_.DecodeAhead.SetRunner(&runner_);
  Dispatch([this] { form_.Timer1.SetDriver(&timer_); });
  Dispatch([this] { form_.FormCreate(); });
}

void MainWindow::ShowCentred() {
  WindowPlacer::Centre(this, nullptr);
  show();
}

void MainWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  timer_.Stop();
  Dispatch([this] { form_.FormDestroy(); });
}

void MainWindow::EndBySignal(int signal) {
  // Closing the window would wait for every box and dialog on the stack to
  // return, and for the handlers beneath them to run on: the run ends here
  // instead.
  DestroyNow();
  mivrel::EndBySignal(signal);
}

void MainWindow::DestroyNow() {
  // Nothing of the form is needed after FormDestroy, which only deletes the
  // temporary pictures; threads still decoding or stuck in a read end with
  // the process.
  closing_ = true;
  ui_.Waits().End();
  timer_.Stop();
  if (destroyed_) return;
  destroyed_ = true;
  try {
    form_.FormDestroy();
  } catch (...) {
    // Its deletions ignore failures; nothing can be shown now anyway.
  }
}

bool MainWindow::Dispatch(const std::function<void()>& handler) {
  if (Waiting()) {
    // Handlers run one at a time: this one runs once the waiting one is done.
    queued_.push_back({handler});
    return true;
  }
  const BusyPointer busy;
  const bool ok = errors_.Run(handler);
  AfterHandler();
  return ok;
}

void MainWindow::Tick() {
  if (Waiting()) {
    // Ticks that fall due while a handler waits merge into one.
    if (!tickQueued_) {
      tickQueued_ = true;
      queued_.push_back({[this] {
        tickQueued_ = false;
        TickNow();
      }});
    }
    return;
  }
  TickNow();
  AfterHandler();
}

void MainWindow::TickNow() {
  if (closing_ || !form_.Timer1.Enabled()) return;
  errors_.RunTick([this] {
    if (form_.Timer1.OnTimer) form_.Timer1.OnTimer();
  });
}

void MainWindow::AfterHandler() {
  Mirror();
  if (Waiting()) return;
  if (!closing_) {
    try {
      form_.PlanDecodeAhead();
    } catch (...) {
      // Only a missed head start: the tick decodes as it always could.
    }
  }
  RunQueued();
}

void MainWindow::RunQueued() {
  if (runningQueue_) return;
  runningQueue_ = true;
  while (!closing_ && !Waiting() && !queued_.empty()) {
    const std::function<void()> next = std::move(queued_.front().run);
    queued_.pop_front();
    errors_.Run(next);
    Mirror();
    if (!closing_) {
      try {
        form_.PlanDecodeAhead();
      } catch (...) {
      }
    }
  }
  runningQueue_ = false;
}

void MainWindow::Mirror() {
  const QString caption = Q(form_.Caption);
  if (windowTitle() != caption) setWindowTitle(caption);

  for (const auto& [item, action] : actions_) {
    const QString text = Q(item->Caption);
    if (action->text() != text) action->setText(text);
    action->setEnabled(item->Enabled);
    // Checkable only while checked: an unchecked item shows no box at all.
    if (item->Checked) {
      action->setCheckable(true);
      action->setChecked(true);
    } else {
      action->setChecked(false);
      action->setCheckable(false);
    }
  }

  for (size_t i = 0; i < status_.size() && i < form_.sb.Panels.size(); ++i) {
    const TStatusPanel& p = form_.sb.Panels[i];
    const QString text = ShownName(p.Text);  // a path: one line, as the dialogs show it
    if (status_[i]->text() != text) status_[i]->setText(text);
    if (i + 1 == status_.size()) {
      if (status_[i]->minimumWidth() != p.Width) status_[i]->setMinimumWidth(p.Width);
    } else if (status_[i]->width() != p.Width) {
      status_[i]->setFixedWidth(p.Width);
    }
  }

  const TImage& image = form_.Image1;
  const QRect bounds = LogicalBounds(QRect(image.Left, image.Top, image.Width, image.Height), devicePixelRatioF());
  const bool visible = image.HasPicture() && !image.Picture().Empty() && image.Width > 0 && image.Height > 0;
  const bool moved = picture_->geometry() != bounds;
  if (moved) picture_->setGeometry(bounds);
  picture_->setEnabled(image.Enabled);
  if (visible != picture_->isVisible()) picture_->setVisible(visible);
  if (visible && (moved || image.PictureVersion() != shownVersion_)) picture_->update();
  shownVersion_ = image.PictureVersion();
}

void MainWindow::FitPanelToDevice() {
  // The fit sees the panel in the screen's own pixels; a new size (or a
  // screen of another scale) is for the next slide, as a resize is.
  const QSize device = DeviceSize(panel_->size(), devicePixelRatioF());
  if (device.width() == form_.Panel1.Width && device.height() == form_.Panel1.Height) return;
  form_.Panel1.Width = device.width();
  form_.Panel1.Height = device.height();
  replan_.start();
}

bool MainWindow::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::ScreenChangeInternal) {
    FitPanelToDevice();
    Mirror();
  }
  return handled;
}

void MainWindow::OpenPopup(QPoint globalPos) {
  Mirror();
  popup_->popup(globalPos);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Menus from the keyboard, as on the desktop the window was made for: F10
  // opens the first menu of the bar, Shift+F10 and the Menu key the pop-up.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_F10 && mods == Qt::NoModifier) {
    event->accept();
    OpenFirstMenu();
    return;
  }
  if ((event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) || event->key() == Qt::Key_Menu) {
    event->accept();
    OpenPopupByKey();
    return;
  }
  const std::string chars = KeyChars(*event);
  if (chars.empty()) {
    QMainWindow::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->isAutoRepeat() && Waiting() && event->key() != Qt::Key_Escape) {
    // Repeats pile up while a slide loads; they merge into the one queued,
    // as the window's design counts them into one key message.
    const int key = event->key();
    if (std::any_of(queued_.begin(), queued_.end(), [key](const Queued& q) { return q.repeatOf == key; })) return;
    queued_.push_back({[this, chars] {
                         for (char c : chars) form_.FormKeyPress(c);
                       },
                       key});
    return;
  }
  for (char c : chars) {
    if (closing_) break;
    // Esc closes at once, also while a handler waits; the rest keeps its order.
    if (c == 27 && Waiting()) {
      errors_.Run([this, c] { form_.FormKeyPress(c); });
      continue;
    }
    Dispatch([this, c] { form_.FormKeyPress(c); });
  }
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
  // A held key let go: its queued repeat goes, so the show stops with the
  // slide being loaded. Presses typed one by one stay.
  if (!event->isAutoRepeat()) {
    const int key = event->key();
    queued_.erase(std::remove_if(queued_.begin(), queued_.end(), [key](const Queued& q) { return q.repeatOf == key; }),
                  queued_.end());
  }
  QMainWindow::keyReleaseEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The window system turns the Menu key into a context-menu request too.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    event->accept();
    OpenPopupByKey();
    return;
  }
  QMainWindow::contextMenuEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Nothing asks before closing; ticks end with the window, and so does
  // whatever was being decoded ahead or at a tick (its worker runs it out alone).
  closing_ = true;
  ui_.Waits().End();
  timer_.Stop();
  replan_.stop();
  queued_.clear();
  form_.DecodeAhead.Drop();
  if (QDialog* help = ui_.HelpWindow()) help->close();
  event->accept();
}

}  // namespace mivrel::qt
