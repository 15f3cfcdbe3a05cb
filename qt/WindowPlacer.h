// Where a window or dialog goes: its outer frame (the window manager's
// decorations included) centred over its owner's frame, or over the
// screen's available area for the main window, and never with its title bar
// off that area.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace mivrel::qt {

class WindowPlacer : public QObject {
  Q_OBJECT
 public:
  // Centres `window` (a top-level widget, not yet shown) over `owner`'s
  // frame, or over its screen's available area when `owner` is null or
  // hidden: when it is shown, and again whenever the window manager reports
  // a frame other than the one it was placed with, however late that comes.
  // Placing stops for good once the user moves or resizes the window (or
  // maximises it). The placer lives as long as the window.
  static void Centre(QWidget* window, QWidget* owner);

  // The top-left corner of an outer frame of `frame` size centred on `over`
  // and then moved into `area` as far as it goes: when the frame is larger
  // than the area its top-left corner is the area's.
  static QPoint CentredTopLeft(QSize frame, const QRect& over, const QRect& area);

  // The placer works in the display's own (device) pixels, as the window
  // manager reports frames and places windows: a rectangle Qt gives in
  // logical pixels, scaled as Qt scales a window's geometry for the display.
  static QRect ToDevice(const QRect& logical, qreal devicePixelRatio);

  // Whether the window is now the user's to place (for tests).
  bool UserPlaced() const { return userPlaced_; }
  // Looks again at where the window is and what frame it has; called on
  // every event that may tell of a change.
  void Check();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowPlacer(QWidget* window, QWidget* owner);
  ~WindowPlacer() override;
  // The decorations as the window manager reports them; nothing before it
  // has framed the window (or where it reports none at all).
  std::optional<QMargins> ReportedMargins() const;
  static std::optional<QMargins> ReportedMarginsOf(const QWidget* window);
  // Where a window's client area is on the screen and its size, in device
  // pixels, asked of the display server itself where there is one, so that
  // no stale copy misleads.
  static QRect ClientGeometryOf(const QWidget* window);
  static qreal RatioOf(const QWidget* window);
  // Where the window manager places windows itself and tells Qt nothing
  // true of it (weston's XWayland one), Qt is told where the window is.
  void TellPlaceGot();
  void Place();

  QWidget* window_;
  QPointer<QWidget> owner_;
  QMargins placedMargins_;
  bool placedWithReport_ = false;
  QSize placedSize_;
  QPoint target_;
  // The place last told to Qt since the last placement: told once only,
  // whatever Qt's rounding at a fractional scale makes of it.
  std::optional<QPoint> toldPlace_;
  bool placed_ = false;
  bool placing_ = false;
  // The frame has been seen where it was put, with the reported frame.
  bool settled_ = false;
  bool userPlaced_ = false;
  // Placements since the last time the frame was seen in place: a window
  // manager that keeps the window elsewhere is not fought for ever.
  int unsettledPlacements_ = 0;
};

}  // namespace mivrel::qt
