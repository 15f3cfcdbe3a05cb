#include "qt/Xcb.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstring>

namespace mivrel::qt::xcb {

namespace {
// The atom of `name`, XCB_ATOM_NONE when the server gives none.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  const XcbReply r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
}  // namespace

xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t FrameExtentsAtom(xcb_connection_t* c) {
  static const xcb_atom_t atom = InternAtom(c, "_NET_FRAME_EXTENTS");
  return atom;
}

std::optional<QMargins> AnnouncedFrame(xcb_connection_t* c, xcb_window_t win) {
  const XcbReply r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, win, FrameExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!r || r->format != 32 || r->value_len != 4) return std::nullopt;
  uint32_t v[4];  // left, right, top, bottom
  std::memcpy(v, xcb_get_property_value(r.get()), sizeof v);
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

bool AnnouncesFrames(xcb_connection_t* c) {
  static const xcb_atom_t supported = InternAtom(c, "_NET_SUPPORTED");
  const XcbReply r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, Root(c), supported, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (!r || r->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
  return std::find(atoms, atoms + r->value_len, FrameExtentsAtom(c)) != atoms + r->value_len;
}

std::optional<QMargins> FrameByParents(xcb_connection_t* c, xcb_window_t win) {
  xcb_window_t top = win;
  for (int depth = 0; depth < 8; ++depth) {
    const XcbReply t(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
    if (!t) return std::nullopt;
    if (t->parent == t->root || t->parent == XCB_WINDOW_NONE) break;
    top = t->parent;
  }
  if (top == win) return std::nullopt;
  const XcbReply frame(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
  const XcbReply own(xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr));
  const XcbReply at(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, top, 0, 0), nullptr));
  if (!frame || !own || !at) return std::nullopt;
  return QMargins(at->dst_x, at->dst_y, frame->width - own->width - at->dst_x, frame->height - own->height - at->dst_y);
}

std::optional<QRect> ClientGeometry(xcb_connection_t* c, xcb_window_t win) {
  // Both asked before either answer is waited for.
  const xcb_get_geometry_cookie_t size = xcb_get_geometry(c, win);
  const xcb_translate_coordinates_cookie_t at = xcb_translate_coordinates(c, win, Root(c), 0, 0);
  const XcbReply g(xcb_get_geometry_reply(c, size, nullptr));
  const XcbReply t(xcb_translate_coordinates_reply(c, at, nullptr));
  if (!g || !t) return std::nullopt;
  return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

void TellPlace(xcb_connection_t* c, xcb_window_t win, const QRect& got) {
  xcb_configure_notify_event_t e = {};
  e.response_type = XCB_CONFIGURE_NOTIFY;
  e.event = win;
  e.window = win;
  e.above_sibling = XCB_WINDOW_NONE;
  e.x = static_cast<int16_t>(got.x());
  e.y = static_cast<int16_t>(got.y());
  e.width = static_cast<uint16_t>(got.width());
  e.height = static_cast<uint16_t>(got.height());
  xcb_send_event(c, 0, win, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

// Qt's own move converts with its copy of the frame, which under load may
// still be none, and does nothing at all when that copy says the window is
// already there.
void MoveFrame(xcb_connection_t* c, xcb_window_t win, QPoint frame, const QMargins& margins) {
  uint32_t hints[18] = {};
  {
    const XcbReply r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr));
    if (r && r->format == 32 && r->value_len >= 18) std::memcpy(hints, xcb_get_property_value(r.get()), sizeof hints);
  }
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

bool MayMoveOrFrame(xcb_connection_t* c, const xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY:
      return reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == FrameExtentsAtom(c);
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_MAP_NOTIFY:
      return true;
    default:
      return false;
  }
}

}  // namespace mivrel::qt::xcb
