// The X11 display, asked directly where the program runs on one: the
// frame the window manager built round a window, where a window is, and a
// move by the window's own gravity. Qt's copies of these lag behind the
// display, under load by long.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace mivrel::qt::xcb {

// Owns a reply of the display (a null one when the request failed), and
// frees it as xcb asks, with free().
template <class T>
class XcbReply {
 public:
  explicit XcbReply(T* reply) : reply_(reply) {}
  explicit operator bool() const { return reply_ != nullptr; }
  T* operator->() const { return reply_.get(); }
  T* get() const { return reply_.get(); }

 private:
  struct Free {
    void operator()(T* reply) const { std::free(reply); }
  };
  std::unique_ptr<T, Free> reply_;
};

// The display's connection; null where the program does not run on X11.
xcb_connection_t* Connection();

// The atom of _NET_FRAME_EXTENTS, the window manager's report of a frame.
xcb_atom_t FrameExtentsAtom(xcb_connection_t* c);

// The frame `win` has as the window manager announces it
// (_NET_FRAME_EXTENTS); nothing before it has, or when it announces none.
std::optional<QMargins> AnnouncedFrame(xcb_connection_t* c, xcb_window_t win);

// Whether the running window manager says it announces frames
// (_NET_FRAME_EXTENTS in the root window's _NET_SUPPORTED).
bool AnnouncesFrames(xcb_connection_t* c);

// The frame round `win` as the window manager built it: the window it put
// `win` in, up to the one right below the root. Nothing while `win` sits
// on the root itself (not yet framed).
std::optional<QMargins> FrameByParents(xcb_connection_t* c, xcb_window_t win);

// Where `win`'s client area is on the screen, and its size.
std::optional<QRect> ClientGeometry(xcb_connection_t* c, xcb_window_t win);

// Tells the program itself (Qt) that `win`'s client area is at `got`, as a
// window manager tells of a move (ICCCM's synthetic ConfigureNotify in
// root coordinates): for a window manager that moves frames without saying
// where to, so that Qt's copy, from which menus and boxes are placed, is the
// place the window got rather than the one it asked for.
void TellPlace(xcb_connection_t* c, xcb_window_t win, const QRect& got);

// Asks the window manager to put `win`'s frame's top-left corner at
// `frame`, by the window's own gravity: its frame's corner (north-west) or
// its client area's (static).
void MoveFrame(xcb_connection_t* c, xcb_window_t win, QPoint frame, const QMargins& margins);

// Whether `event` may tell that a window was framed, moved or resized:
// a frame announced, a configure, a reparent or a map.
bool MayMoveOrFrame(xcb_connection_t* c, const xcb_generic_event_t* event);

}  // namespace mivrel::qt::xcb
