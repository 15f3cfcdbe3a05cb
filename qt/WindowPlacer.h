// Where a window or dialog goes: its outer frame (the window manager's
// decorations included) centred over its owner's frame, or over the
// screen's available area for the main window, and never with its title bar
// off that area.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

namespace mivrel::qt {

class WindowPlacer : public QObject {
  Q_OBJECT
 public:
  // Centres `window` (a top-level widget, not yet shown) over `owner`'s
  // frame, or over its screen's available area when `owner` is null or
  // hidden: when it is shown, and again as soon as the window manager
  // reports the frame it has put round it. The placer lives as long as the
  // window.
  static void Centre(QWidget* window, QWidget* owner);

  // The top-left corner of an outer frame of `frame` size centred on `over`
  // and then moved into `area` as far as it goes: when the frame is larger
  // than the area its top-left corner is the area's.
  static QPoint CentredTopLeft(QSize frame, const QRect& over, const QRect& area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowPlacer(QWidget* window, QWidget* owner);
  QMargins FrameMargins() const;
  void Place();
  // Places again when the frame has changed since the last placement.
  void Check();

  QWidget* window_;
  QPointer<QWidget> owner_;
  QMargins placedMargins_;
  QSize placedSize_;
  QElapsedTimer sinceShown_;
  bool placed_ = false;
};

}  // namespace mivrel::qt
