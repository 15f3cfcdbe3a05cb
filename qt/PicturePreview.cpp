#include "qt/PicturePreview.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <cmath>
#include <utility>
#include <vector>

#include "image/SlideKind.h"
#include "io/FileStream.h"
#include "io/Paths.h"
#include "qt/QtConvert.h"
#include "slideshow/SlideLoader.h"

namespace mivrel::qt {

namespace {
// The picture's box; the pane is this wide plus its frame and margins, so
// the list keeps the rest of the dialog.
constexpr int kPictureSide = 176;
constexpr int kMargin = 6;
}  // namespace

PreviewContent PreviewOf(const std::string& path, int boxWidth, int boxHeight, const std::atomic<bool>* cancel) {
  PreviewContent out;
  // The slide loader's own rule decides which names are pictures, and
  // which reader each gets; an enciphered kind has no key here.
  const SlideKind* kind = ShownSlideKind(UpperFileExt(path), false);
  if (!kind || boxWidth <= 0 || boxHeight <= 0) return out;
  try {
    // Shared and non-blocking: the viewer may hold this very file open
    // exclusively, and a FIFO must not keep the worker waiting.
    const std::vector<uint8_t> bytes = ReadWholeFileShared(path, kMaxSlideBytesInMemory);
    if (cancel && cancel->load()) return out;
    FitSettings fit;
    fit.panelWidth = boxWidth;
    fit.panelHeight = boxHeight;
    fit.enlarge = false;
    fit.format = PixelFormat::Bgrx32;
    FittedDecode decoded = DecodeFittedSlide(bytes.data(), bytes.size(), kind->reader, fit, cancel);
    if (!decoded.Ok() || decoded.picture.Empty()) return out;
    out.picture = std::move(decoded.picture);
    out.width = decoded.sourceWidth;
    out.height = decoded.sourceHeight;
  } catch (...) {
    // Unreadable, too large, out of memory: a preview shows nothing then.
    return PreviewContent{};
  }
  return out;
}

QSize PicturePreview::PictureBox() { return {kPictureSide, kPictureSide}; }

PicturePreview::PicturePreview(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("preview"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("previewPicture"));
  picture_->setFixedSize(PictureBox());
  picture_->setAlignment(Qt::AlignCenter);
  size_ = new QLabel(this);
  size_->setObjectName(QStringLiteral("previewSize"));
  size_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(picture_, 0, Qt::AlignHCenter);
  column->addWidget(size_);
  column->addStretch(1);
  setFixedWidth(kPictureSide + 2 * kMargin + 2 * frameWidth());
}

// The decode under way is dropped with the pane: what it makes goes nowhere.
PicturePreview::~PicturePreview() = default;

QString PicturePreview::SizeText() const { return size_->text(); }

void PicturePreview::Clear() {
  decode_.Cancel();
  ++generation_;
  pending_ = false;
  queued_.reset();
  Show(nullptr);
}

void PicturePreview::ShowFile(const std::string& path) {
  Clear();
  if (!ShownSlideKind(UpperFileExt(path), false)) return;
  pending_ = true;
  if (decode_.Busy()) {
    queued_ = path;
    return;
  }
  Start(path);
}

void PicturePreview::Start(const std::string& path) {
  // Decoded for the screen's pixels, so that the picture is sharp there.
  const qreal ratio = devicePixelRatioF();
  const int boxWidth = static_cast<int>(std::floor(kPictureSide * ratio));
  const int boxHeight = boxWidth;
  // Lands cancelled or not: the pane starts its next decode once this one
  // has ended. The work owns its copies.
  decode_.Start(
      [path, boxWidth, boxHeight](const std::atomic<bool>& cancel) {
        std::shared_ptr<PreviewContent> content;
        if (!cancel.load()) content = std::make_shared<PreviewContent>(PreviewOf(path, boxWidth, boxHeight, &cancel));
        if (cancel.load()) content.reset();
        return content;
      },
      [this, generation = generation_](Outcome<std::shared_ptr<PreviewContent>> outcome) {
        // A decode that threw shows nothing.
        Deliver(generation, outcome.TakeOr(nullptr));
      },
      TaskPriority::Background);
}

void PicturePreview::Deliver(uint64_t generation, const std::shared_ptr<PreviewContent>& content) {
  // A result for an earlier selection, or for one since cleared, is dropped.
  if (generation == generation_ && pending_) {
    pending_ = false;
    Show(content.get());
  }
  if (queued_) {
    const std::string next = std::move(*queued_);
    queued_.reset();
    Start(next);
  }
}

void PicturePreview::Show(const PreviewContent* content) {
  if (!content || content->picture.Empty()) {
    shown_ = QImage();
    picture_->clear();
    size_->clear();
    return;
  }
  shown_ = WrapBitmap(content->picture).copy();
  QPixmap pixmap = QPixmap::fromImage(shown_);
  pixmap.setDevicePixelRatio(devicePixelRatioF());
  picture_->setPixmap(pixmap);
  size_->setText(QStringLiteral("%1 × %2").arg(content->width).arg(content->height));
}

}  // namespace mivrel::qt
