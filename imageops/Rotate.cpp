// The quarter turn clockwise of the picture on screen.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/SlideForm.h"
#include "slideshow/FitRule.h"

namespace mivrel {

namespace {
// Source rows handled together: each destination row then receives a run of
// kStrip pixels instead of one, so the column-wise writes stay in few cache
// lines. The result is the same as row by row.
constexpr int kStrip = 16;

// Source pixel (x, y) of a W by H 24-bit picture goes to destination row x,
// column H-1-y; `rows` holds the addresses of the W destination rows.
void TurnClockwise(const Bitmap& source, uint8_t* const* rows) {
  const int w = source.Width();
  const int h = source.Height();
  for (int y0 = 0; y0 < h; y0 += kStrip) {
    const int n = std::min(kStrip, h - y0);
    // Walking the strip bottom row first writes each run left to right.
    const uint8_t* src[kStrip];
    for (int k = 0; k < n; ++k) src[k] = source.ScanLine(y0 + n - 1 - k);
    const size_t column = static_cast<size_t>(h - y0 - n) * 3;
    for (int x = 0; x < w; ++x) {
      uint8_t* d = rows[x] + column;
      const size_t sx = static_cast<size_t>(x) * 3;
      for (int k = 0; k < n; ++k, d += 3) std::memcpy(d, src[k] + sx, 3);
    }
  }
}
}  // namespace

void TSlideForm::Rotate90Click() {
  Timer1.SetEnabled(false);
  Image1.Enabled = false;
  Image1.SetAutoSize(true);
  Image1.Left = 0;
  Image1.Top = 0;

  Bitmap source = Image1.Picture().ConvertedTo24();
  const int w = source.Width();
  const int h = source.Height();
  Bitmap destination(h, w, PixelFormat::Bgr24);
  std::vector<uint8_t*> rows(static_cast<size_t>(w));
  try {
    for (int i = 0; i < w; ++i) rows[static_cast<size_t>(i)] = destination.ScanLine(i);
    TurnClockwise(source, rows.data());
    // With AutoSize on the control takes the turned size at Left 0, Top 0.
    Image1.SetPicture(std::move(destination));
  } catch (...) {
    // As with the colour effects: the unturned copy stays, without a message.
    Image1.SetPicture(std::move(source));
  }
  Image1.SetAutoSize(false);

  // The turned picture keeps its own pixels; only the control is fitted and
  // the picture drawn stretched to it, so later operations lose nothing.
  const Bitmap& picture = Image1.Picture();
  if (!picture.Empty()) {
    const FitResult fit = FitAndCentre(Panel1.Width, Panel1.Height, picture.Width(), picture.Height(),
                                       SizeJust.Checked);
    Image1.Height = fit.Height;
    Image1.Width = fit.Width;
    Image1.Left += fit.Left;
    Image1.Top += fit.Top;
  }

  Manual.Checked = true;
  Save.Enabled = true;
}

}  // namespace mivrel
