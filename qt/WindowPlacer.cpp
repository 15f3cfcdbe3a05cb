#include "qt/WindowPlacer.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "qt/Xcb.h"

namespace mivrel::qt {

namespace {
// The decorations of the last window the window manager framed: the best
// guess for a window it has not framed yet, so that a dialog lands in its
// place at once instead of moving there after it appears.
QMargins& KnownMargins() {
  static QMargins margins;
  return margins;
}

// A window manager that keeps putting the window elsewhere wins after this
// many tries in a row.
constexpr int kMaxUnsettledPlacements = 8;

std::vector<WindowPlacer*>& LivePlacers() {
  static std::vector<WindowPlacer*> placers;
  return placers;
}

// The window manager announces the frame (_NET_FRAME_EXTENTS) and moves the
// window (ConfigureNotify, ReparentNotify) when it pleases, under load long
// after the window appeared: every such event has the placers look again,
// once the event has been handled by Qt too.
class FrameWatcher : public QAbstractNativeEventFilter {
 public:
  static void Install() {
    static FrameWatcher* watcher = nullptr;
    if (watcher || !xcb::Connection()) return;
    watcher = new FrameWatcher;  // lives as long as the application
    qGuiApp->installNativeEventFilter(watcher);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    xcb_connection_t* c = xcb::Connection();
    if (c && xcb::MayMoveOrFrame(c, static_cast<const xcb_generic_event_t*>(message))) Schedule();
    return false;
  }

 private:
  void Schedule() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, qGuiApp, [this] {
      pending_ = false;
      const std::vector<WindowPlacer*> placers = LivePlacers();
      for (WindowPlacer* p : placers)
        if (std::find(LivePlacers().begin(), LivePlacers().end(), p) != LivePlacers().end()) p->Check();
    });
  }
  bool pending_ = false;
};
}  // namespace

WindowPlacer::WindowPlacer(QWidget* window, QWidget* owner) : QObject(window), window_(window), owner_(owner) {
  window->installEventFilter(this);
  LivePlacers().push_back(this);
  FrameWatcher::Install();
}

WindowPlacer::~WindowPlacer() { std::erase(LivePlacers(), this); }

void WindowPlacer::Centre(QWidget* window, QWidget* owner) {
  if (!window) return;
  if (auto* old = window->findChild<WindowPlacer*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  auto* placer = new WindowPlacer(window, owner);
  if (window->isVisible()) placer->Place();
}

QRect WindowPlacer::ToDevice(const QRect& logical, qreal devicePixelRatio) {
  return QRect(qRound(logical.x() * devicePixelRatio), qRound(logical.y() * devicePixelRatio),
               qRound(logical.width() * devicePixelRatio), qRound(logical.height() * devicePixelRatio));
}

qreal WindowPlacer::RatioOf(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

QPoint WindowPlacer::CentredTopLeft(QSize frame, const QRect& over, const QRect& area) {
  int x = over.x() + (over.width() - frame.width()) / 2;
  int y = over.y() + (over.height() - frame.height()) / 2;
  x = std::max(std::min(x, area.x() + area.width() - frame.width()), area.x());
  y = std::max(std::min(y, area.y() + area.height() - frame.height()), area.y());
  return {x, y};
}

std::optional<QMargins> WindowPlacer::ReportedMargins() const { return ReportedMarginsOf(window_); }

std::optional<QMargins> WindowPlacer::ReportedMarginsOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  if (!handle) return std::nullopt;
  xcb_connection_t* c = xcb::Connection();
  if (!c) {
    // Elsewhere Qt's own figure is all there is, in logical pixels.
    const QMargins m = handle->frameMargins();
    if (m.isNull()) return std::nullopt;
    const qreal r = RatioOf(window);
    return QMargins(qRound(m.left() * r), qRound(m.top() * r), qRound(m.right() * r), qRound(m.bottom() * r));
  }
  // Asked of the window itself: Qt re-reads its copy only after a move.
  const auto win = static_cast<xcb_window_t>(handle->winId());
  std::optional<QMargins> out = xcb::AnnouncedFrame(c, win);
  // A window manager that never announces frames (weston's XWayland one)
  // still shows the frame by where it put the window inside it.
  if (!out && !xcb::AnnouncesFrames(c)) out = xcb::FrameByParents(c, win);
  return out;
}

QRect WindowPlacer::ClientGeometryOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  xcb_connection_t* c = xcb::Connection();
  const QRect qts = ToDevice(window->geometry(), RatioOf(window));
  if (!handle || !c) return qts;
  return xcb::ClientGeometry(c, static_cast<xcb_window_t>(handle->winId())).value_or(qts);
}

void WindowPlacer::TellPlaceGot() {
  xcb_connection_t* c = xcb::Connection();
  const QWindow* handle = window_->windowHandle();
  if (!c || !handle || !window_->isVisible() || xcb::AnnouncesFrames(c)) return;
  const auto win = static_cast<xcb_window_t>(handle->winId());
  // Only once framed: an unframed window sits where it was created.
  if (!xcb::FrameByParents(c, win)) return;
  const std::optional<QRect> got = xcb::ClientGeometry(c, win);
  if (!got || got->topLeft() == toldPlace_ ||
      got->topLeft() == ToDevice(window_->geometry(), RatioOf(window_)).topLeft())
    return;
  toldPlace_ = got->topLeft();
  xcb::TellPlace(c, win, *got);
}

void WindowPlacer::Place() {
  // The move and resize below report back to Check() at once, on some
  // platforms, before the display has done either.
  const QScopedValueRollback<bool> placing(placing_, true);
  const bool overOwner = owner_ && owner_->isVisible();
  const QScreen* screen = overOwner ? owner_->screen() : window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const std::optional<QMargins> reported = ReportedMargins();
  const QMargins margins = reported.value_or(KnownMargins());
  // Device pixels throughout: the frame's extents, the area, the size and
  // the place; only Qt's own calls take logical ones.
  const qreal ratio = screen->devicePixelRatio();
  const QRect area = ToDevice(screen->availableGeometry(), ratio);
  // The size the window lays itself out to, or the one it was given when
  // last placed: Qt's own copy may be one the display reported for an
  // older request.
  const bool resizable = window_->minimumSize() != window_->maximumSize();
  QSize wanted = !resizable ? window_->maximumSize() : placed_ ? placedSize_ : window_->size();
  // A window that can be resized and is larger than the screen is made to
  // fit, so that its menus and status bar are not lost below the screen.
  const QSize room = area.size().shrunkBy(margins);
  const QSize logicalRoom(static_cast<int>(room.width() / ratio), static_cast<int>(room.height() / ratio));
  if (resizable && (wanted.width() > logicalRoom.width() || wanted.height() > logicalRoom.height()))
    wanted = wanted.boundedTo(logicalRoom).expandedTo(window_->minimumSize());
  const QSize frame = ToDevice(QRect(QPoint(), wanted), ratio).size().grownBy(margins);
  QRect over = area;
  // The owner's frame where the display has it now.
  if (overOwner) over = ClientGeometryOf(owner_).marginsAdded(ReportedMarginsOf(owner_).value_or(QMargins()));
  target_ = CentredTopLeft(frame, over, area);
  if (window_->size() != wanted) window_->resize(wanted);
  // For a window, move() places the outer frame's top-left corner.
  window_->move(QPoint(qRound(target_.x() / ratio), qRound(target_.y() / ratio)));
  // The move sends the size Qt last heard of, which after a quick resize
  // can be the older one: the size goes last, with the new position.
  if (QWindow* handle = window_->windowHandle(); handle && handle->size() != wanted) handle->resize(wanted);
  if (xcb_connection_t* c = xcb::Connection(); c && window_->windowHandle())
    xcb::MoveFrame(c, static_cast<xcb_window_t>(window_->windowHandle()->winId()), target_, margins);
  placedMargins_ = margins;
  placedWithReport_ = reported.has_value();
  placedSize_ = wanted;
  toldPlace_.reset();
  placed_ = true;
  settled_ = false;
  ++unsettledPlacements_;
}

void WindowPlacer::Check() {
  if (placing_) return;
  TellPlaceGot();
  if (!placed_ || userPlaced_ || !window_->isVisible()) return;
  // A maximised or full-screen window is where the user wants it.
  if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
    userPlaced_ = true;
    return;
  }
  if (window_->windowState() & Qt::WindowMinimized) return;
  const std::optional<QMargins> reported = ReportedMargins();
  if (reported) KnownMargins() = *reported;
  const bool canPlace = unsettledPlacements_ < kMaxUnsettledPlacements;
  // A frame other than the one it was placed with: the window manager has
  // framed it (or framed it anew). Whatever the user did meanwhile was done
  // to a window that was not yet where it belongs.
  if (reported && (!placedWithReport_ || *reported != placedMargins_)) {
    // Always: a new frame is news, and frames are announced only so often.
    unsettledPlacements_ = 0;
    Place();
    return;
  }
  const bool resizable = window_->minimumSize() != window_->maximumSize();
  const QRect client = ClientGeometryOf(window_);
  // A fixed-size window changes size only by laying itself out (a message
  // box fits its text).
  if (!resizable && window_->maximumSize() != placedSize_) {
    if (canPlace) Place();
    return;
  }
  if (client.size() != ToDevice(QRect(QPoint(), placedSize_), RatioOf(window_)).size()) {
    // One the user may resize has been resized by them once it sat in place.
    if (settled_ && resizable)
      userPlaced_ = true;
    else if (canPlace)
      Place();
    return;
  }
  const QPoint frameTopLeft = client.topLeft() - QPoint(placedMargins_.left(), placedMargins_.top());
  if (frameTopLeft == target_) {
    if (reported || !xcb::Connection()) {
      settled_ = true;
      unsettledPlacements_ = 0;
    }
    return;
  }
  // Elsewhere after it was seen in place, with the frame unchanged: the
  // user moved it.
  if (settled_) {
    userPlaced_ = true;
    return;
  }
  // Before the window manager has framed it, the window is wherever the
  // window manager keeps unframed windows: that says nothing yet.
  if (canPlace && (reported || !xcb::Connection())) Place();
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Show:
      userPlaced_ = false;
      unsettledPlacements_ = 0;
      Place();
      break;
    case QEvent::Hide:
      placed_ = false;
      settled_ = false;
      break;
    case QEvent::WindowStateChange:
      if (window_->isModal() && (window_->windowState() & Qt::WindowMinimized)) {
        // A modal window blocks every other one, and a window manager with
        // no task bar offers no way back: it comes back at once, and brings
        // back its owner if that went with it.
        QTimer::singleShot(0, this, [this] {
          for (QWidget* w : {static_cast<QWidget*>(owner_.data()), window_})
            if (w && (w->windowState() & Qt::WindowMinimized))
              w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
          window_->raise();
          window_->activateWindow();
        });
        break;
      }
      Check();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
      Check();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace mivrel::qt
