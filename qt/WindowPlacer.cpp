#include "qt/WindowPlacer.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// --- The X11 display, when the program runs on one -------------------------

xcb_connection_t* X11() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The atom of `name`, XCB_ATOM_NONE when the server gives none.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

xcb_atom_t FrameExtentsAtom(xcb_connection_t* c) {
  static const xcb_atom_t atom = InternAtom(c, "_NET_FRAME_EXTENTS");
  return atom;
}

// Whether the running window manager says it announces frames
// (_NET_FRAME_EXTENTS in the root window's _NET_SUPPORTED).
bool AnnouncesFrames(xcb_connection_t* c) {
  static const xcb_atom_t supported = InternAtom(c, "_NET_SUPPORTED");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr);
  bool found = false;
  if (r && r->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    found = std::find(atoms, atoms + r->value_len, FrameExtentsAtom(c)) != atoms + r->value_len;
  }
  std::free(r);
  return found;
}

// The frame round `win` as the window manager built it: the window it put
// `win` in, up to the one right below the root. Nothing while `win` sits
// on the root itself (not yet framed).
std::optional<QMargins> FrameByParents(xcb_connection_t* c, xcb_window_t win) {
  xcb_window_t top = win;
  xcb_window_t root = XCB_WINDOW_NONE;
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
    if (!t) return std::nullopt;
    root = t->root;
    const xcb_window_t parent = t->parent;
    std::free(t);
    if (parent == root || parent == XCB_WINDOW_NONE) break;
    top = parent;
  }
  if (top == win) return std::nullopt;
  xcb_get_geometry_reply_t* frame = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
  xcb_get_geometry_reply_t* own = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, top, 0, 0), nullptr);
  std::optional<QMargins> out;
  if (frame && own && at)
    out =
        QMargins(at->dst_x, at->dst_y, frame->width - own->width - at->dst_x, frame->height - own->height - at->dst_y);
  std::free(frame);
  std::free(own);
  std::free(at);
  return out;
}

// Asks the window manager to put `win`'s frame's top-left corner at
// `frame`, by the window's own gravity: its frame's corner (north-west) or
// its client area's (static). Qt's own move converts with its copy of the
// frame, which under load may still be none, and does nothing at all when
// that copy says the window is already there.
void MoveFrame(xcb_connection_t* c, xcb_window_t win, QPoint frame, const QMargins& margins) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
  uint32_t hints[18] = {};
  if (r && r->format == 32 && r->value_len >= 18) std::memcpy(hints, xcb_get_property_value(r), sizeof hints);
  std::free(r);
  constexpr uint32_t kUserPosition = 1u << 0;
  constexpr uint32_t kWinGravity = 1u << 9;
  const uint32_t gravity = (hints[0] & kWinGravity) ? hints[17] : uint32_t{XCB_GRAVITY_NORTH_WEST};
  const QPoint at = gravity == XCB_GRAVITY_STATIC ? frame + QPoint(margins.left(), margins.top()) : frame;
  // The hints say the same, for a window manager that reads the place of a
  // window about to appear from them.
  hints[0] |= kUserPosition;
  hints[1] = static_cast<uint32_t>(at.x());
  hints[2] = static_cast<uint32_t>(at.y());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const uint32_t values[] = {static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y())};
  xcb_configure_window(c, win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(c);
}

// The window manager announces the frame (_NET_FRAME_EXTENTS) and moves the
// window (ConfigureNotify, ReparentNotify) when it pleases, under load long
// after the window appeared: every such event has the placers look again,
// once the event has been handled by Qt too.
class FrameWatcher : public QAbstractNativeEventFilter {
 public:
  static void Install() {
    static FrameWatcher* watcher = nullptr;
    if (watcher || !X11()) return;
    watcher = new FrameWatcher;  // lives as long as the application
    qGuiApp->installNativeEventFilter(watcher);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (xcb_connection_t* c = X11(); c && p->atom == FrameExtentsAtom(c)) Schedule();
        break;
      }
      case XCB_CONFIGURE_NOTIFY:
      case XCB_REPARENT_NOTIFY:
      case XCB_MAP_NOTIFY:
        Schedule();
        break;
      default:
        break;
    }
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
  xcb_connection_t* c = X11();
  if (!c) {
    // Elsewhere Qt's own figure is all there is.
    const QMargins m = handle->frameMargins();
    return m.isNull() ? std::nullopt : std::optional<QMargins>(m);
  }
  // Asked of the window itself: Qt re-reads its copy only after a move.
  const auto win = static_cast<xcb_window_t>(handle->winId());
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, win, FrameExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4), nullptr);
  std::optional<QMargins> out;
  if (r && r->format == 32 && r->value_len == 4) {
    uint32_t v[4];  // left, right, top, bottom
    std::memcpy(v, xcb_get_property_value(r), sizeof v);
    out = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
  }
  std::free(r);
  // A window manager that never announces frames (weston's XWayland one)
  // still shows the frame by where it put the window inside it.
  if (!out && !AnnouncesFrames(c)) out = FrameByParents(c, win);
  return out;
}

QRect WindowPlacer::ClientGeometry() const {
  const QWindow* handle = window_->windowHandle();
  xcb_connection_t* c = X11();
  if (!handle || !c) return window_->geometry();
  const auto win = static_cast<xcb_window_t>(handle->winId());
  const xcb_get_geometry_cookie_t size = xcb_get_geometry(c, win);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_translate_coordinates_cookie_t at = xcb_translate_coordinates(c, win, root, 0, 0);
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, size, nullptr);
  xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(c, at, nullptr);
  QRect out = window_->geometry();
  if (g && t) out = QRect(t->dst_x, t->dst_y, g->width, g->height);
  std::free(g);
  std::free(t);
  return out;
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
  const QRect area = screen->availableGeometry();
  // The size the window lays itself out to, or the one it was given when
  // last placed: Qt's own copy may be one the display reported for an
  // older request.
  const bool resizable = window_->minimumSize() != window_->maximumSize();
  QSize wanted = !resizable ? window_->maximumSize() : placed_ ? placedSize_ : window_->size();
  // A window that can be resized and is larger than the screen is made to
  // fit, so that its menus and status bar are not lost below the screen.
  const QSize room = area.size().shrunkBy(margins);
  if (resizable && (wanted.width() > room.width() || wanted.height() > room.height()))
    wanted = wanted.boundedTo(room).expandedTo(window_->minimumSize());
  const QSize frame = wanted.grownBy(margins);
  QRect over = area;
  // The owner's frame as the window manager reports it now.
  if (overOwner) over = owner_->geometry().marginsAdded(ReportedMarginsOf(owner_).value_or(QMargins()));
  target_ = CentredTopLeft(frame, over, area);
  if (window_->size() != wanted) window_->resize(wanted);
  // For a window, move() places the outer frame's top-left corner.
  window_->move(target_);
  // The move sends the size Qt last heard of, which after a quick resize
  // can be the older one: the size goes last, with the new position.
  if (QWindow* handle = window_->windowHandle(); handle && handle->size() != wanted) handle->resize(wanted);
  if (xcb_connection_t* c = X11(); c && window_->windowHandle())
    MoveFrame(c, static_cast<xcb_window_t>(window_->windowHandle()->winId()), target_, margins);
  placedMargins_ = margins;
  placedWithReport_ = reported.has_value();
  placedSize_ = wanted;
  placed_ = true;
  settled_ = false;
  ++unsettledPlacements_;
}

void WindowPlacer::Check() {
  if (placing_ || !placed_ || userPlaced_ || !window_->isVisible()) return;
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
  const QRect client = ClientGeometry();
  // A fixed-size window changes size only by laying itself out (a message
  // box fits its text).
  if (!resizable && window_->maximumSize() != placedSize_) {
    if (canPlace) Place();
    return;
  }
  if (client.size() != placedSize_) {
    // One the user may resize has been resized by them once it sat in place.
    if (settled_ && resizable)
      userPlaced_ = true;
    else if (canPlace)
      Place();
    return;
  }
  const QPoint frameTopLeft = client.topLeft() - QPoint(placedMargins_.left(), placedMargins_.top());
  if (frameTopLeft == target_) {
    if (reported || !X11()) {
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
  if (canPlace && (reported || !X11())) Place();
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
