#include "qt/WindowPlacer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace mivrel::qt {

namespace {
// The decorations of the last window the window manager framed: the best
// guess for a window it has not framed yet, so that a dialog lands in its
// place at once instead of moving there after it appears.
QMargins& KnownMargins() {
  static QMargins margins;
  return margins;
}

// Re-placing stops this long after the window appears, so that nothing
// fights the user's own moves and resizes.
constexpr qint64 kSettleMs = 3000;
// A change of size this soon after showing is the window laying itself out
// (a message box fits its text when shown), not the user.
constexpr qint64 kLayoutMs = 1000;
}  // namespace

WindowPlacer::WindowPlacer(QWidget* window, QWidget* owner) : QObject(window), window_(window), owner_(owner) {
  window->installEventFilter(this);
}

void WindowPlacer::Centre(QWidget* window, QWidget* owner) {
  if (!window) return;
  if (auto* old = window->findChild<WindowPlacer*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  auto* placer = new WindowPlacer(window, owner);
  if (window->isVisible()) {
    placer->sinceShown_.start();
    placer->Place();
  }
}

QPoint WindowPlacer::CentredTopLeft(QSize frame, const QRect& over, const QRect& area) {
  int x = over.x() + (over.width() - frame.width()) / 2;
  int y = over.y() + (over.height() - frame.height()) / 2;
  x = std::max(std::min(x, area.x() + area.width() - frame.width()), area.x());
  y = std::max(std::min(y, area.y() + area.height() - frame.height()), area.y());
  return {x, y};
}

QMargins WindowPlacer::FrameMargins() const {
  // Asked of the window itself: the platform re-reads the decorations once
  // the window manager has announced them, whether or not a move followed.
  const QWindow* handle = window_->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

void WindowPlacer::Place() {
  const bool overOwner = owner_ && owner_->isVisible();
  const QScreen* screen = overOwner ? owner_->screen() : window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QMargins known = FrameMargins();
  const QMargins margins = known.isNull() ? KnownMargins() : known;
  const QRect area = screen->availableGeometry();
  // A window that can be resized and is larger than the screen is made to
  // fit, so that its menus and status bar are not lost below the screen.
  const QSize room = area.size().shrunkBy(margins);
  if (window_->minimumSize() != window_->maximumSize() &&
      (window_->width() > room.width() || window_->height() > room.height()))
    window_->resize(window_->size().boundedTo(room).expandedTo(window_->minimumSize()));
  const QSize frame = window_->size().grownBy(margins);
  const QRect over = overOwner ? owner_->frameGeometry() : area;
  // For a window, move() places the outer frame's top-left corner.
  window_->move(CentredTopLeft(frame, over, area));
  placedMargins_ = known;
  placedSize_ = window_->size();
  placed_ = true;
}

void WindowPlacer::Check() {
  if (!placed_ || !window_->isVisible()) return;
  // A maximised or full-screen window is where the user wants it.
  if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  if (sinceShown_.isValid() && sinceShown_.elapsed() > kSettleMs) return;
  const QMargins margins = FrameMargins();
  if (!margins.isNull()) KnownMargins() = margins;
  const bool laidOut = window_->size() != placedSize_ && sinceShown_.elapsed() < kLayoutMs;
  if (margins != placedMargins_ || laidOut) Place();
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Show:
      sinceShown_.start();
      Place();
      // The frame is announced by the window manager after the window is
      // mapped, sometimes without a move to tell: look again a few times.
      for (int ms : {50, 150, 400, 1000}) QTimer::singleShot(ms, this, [this] { Check(); });
      break;
    case QEvent::Hide:
      placed_ = false;
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
    case QEvent::UpdateRequest:
      Check();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace mivrel::qt
