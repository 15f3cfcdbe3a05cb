// The picture-save dialog's preview pane: the picture file selected in the
// dialog's list, fitted into the pane, with its own pixel size under it.
// The file is read and decoded on the shared pool, never on the GUI thread,
// and only what the pane shows is decoded. One decode at a time: a run
// over the list cancels the one under way and waits for it to end before
// the newest selection starts, so a pane never holds more than one file's
// bytes and one stuck read takes no more workers.
#pragma once

#include <QFrame>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/Bitmap.h"
#include "qt/Landing.h"

class QLabel;

namespace mivrel::qt {

// What the pane shows for one file.
struct PreviewContent {
  Bitmap picture;  // fitted into the box; empty when there is nothing to show
  int width = 0;   // the picture's own size
  int height = 0;
};

// The preview of the file at `path` (bytes), fitted into a box of
// `boxWidth` x `boxHeight` pixels, aspect kept, never enlarged. Empty for a
// name that is not a plain BMP or JPEG slide's, and for a file that cannot
// be read or decoded: a FIFO or device is refused without waiting, a file
// larger than a slide held in memory is not read, and no lock is taken, so
// the slide loader's exclusive open of the same file still succeeds. Touches
// nothing but the file, so it runs on any thread; `cancel`, when set, ends it
// early with nothing.
PreviewContent PreviewOf(const std::string& path, int boxWidth, int boxHeight,
                         const std::atomic<bool>* cancel = nullptr);

class PicturePreview : public QFrame {
  Q_OBJECT
 public:
  explicit PicturePreview(QWidget* parent = nullptr);
  ~PicturePreview() override;

  // Starts showing the file at `path` (bytes), in place of whatever was
  // asked for before; the pane is empty until its picture is ready.
  void ShowFile(const std::string& path);
  // Shows nothing, and drops any preview still being made.
  void Clear();

  // What the pane shows now (a null image when empty), and its size text.
  QImage Picture() const { return shown_; }
  QString SizeText() const;
  // Whether a preview asked for has not arrived yet.
  bool Pending() const { return pending_; }
  // The box the picture is fitted into, in device-independent pixels.
  static QSize PictureBox();

 private:
  void Start(const std::string& path);
  void Deliver(uint64_t generation, const std::shared_ptr<PreviewContent>& content);
  void Show(const PreviewContent* content);

  QLabel* picture_ = nullptr;
  QLabel* size_ = nullptr;
  QImage shown_;
  // Each request has a number: a result for any but the newest is dropped.
  uint64_t generation_ = 0;
  bool pending_ = false;
  // The decode on the pool: busy until its result (perhaps dropped) is
  // back, cancelled or not, and the selection that waits for it to end.
  Landing decode_{this};
  std::optional<std::string> queued_;
};

}  // namespace mivrel::qt
