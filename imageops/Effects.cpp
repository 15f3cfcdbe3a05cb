// Sepia, negative and emboss, and their menu handlers.
#include "imageops/Effects.h"

#include <cmath>

#include "app/SlideForm.h"
#include "imageops/EffectBass.h"

namespace mivrel {

static_assert(sizeof(long double) > sizeof(double), "the sepia tone needs 80-bit extended precision");

namespace {
// The weights as extended-precision values: 0.289L is not the same number
// as the double 0.289 widened, and a tone on a half can round either way.
constexpr long double kRedWeight = 0.289L;
constexpr long double kGreenWeight = 0.586L;
constexpr long double kBlueWeight = 0.114L;
}  // namespace

uint8_t SepiaToneExtended(uint8_t blue, uint8_t green, uint8_t red) {
  // Red plus green first, then blue: the order fixes the roundings.
  long double v = kRedWeight * red + kGreenWeight * green;
  v = v + kBlueWeight * blue;
  // nearbyintl under the default rounding mode: halves go to the even neighbour.
  return ClampByte(static_cast<int32_t>(std::nearbyintl(v)));
}

void SepiaRow(const uint8_t* row, const uint8_t*, uint8_t* out, int width) {
  // Per pixel the exact tone is S / 1000 with S = 289 R + 586 G + 114 B. The
  // extended-precision sum misses it by less than 1e-16, so unless S / 1000
  // lies on a half, rounding S / 1000 in integers gives the same byte. Only
  // the halves (about one colour in a thousand) take the long double path,
  // where the error decides the side.
  for (int x = 0; x < width; ++x, row += 3, out += 3) {
    const uint32_t b = row[0], g = row[1], r = row[2];
    const uint32_t s = 289 * r + 586 * g + 114 * b;
    const uint32_t whole = s / 1000;
    const uint32_t part = s - whole * 1000;
    uint32_t v;
    if (part != 500) [[likely]]
      v = whole + (part > 500 ? 1 : 0);
    else
      v = SepiaToneExtended(row[0], row[1], row[2]);
    // v <= 252, so green needs no clamp.
    out[0] = static_cast<uint8_t>(v > 30 ? v - 30 : 0);
    out[1] = static_cast<uint8_t>(v);
    out[2] = static_cast<uint8_t>(v < 225 ? v + 30 : 255);
  }
}

void NegativeRow(const uint8_t* row, const uint8_t*, uint8_t* out, int width) {
  const int n = width * 3;
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~row[i]);
}

void EmbossRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  if (width <= 0) return;
  auto mean = [](const uint8_t* p) { return static_cast<int32_t>((p[0] + p[1] + p[2]) / 3u); };
  // The neighbour is one column on, except in the last column.
  const int last = width - 1;
  for (int x = 0; x < last; ++x, row += 3, below += 3, out += 3) {
    const uint8_t g = ClampByte(mean(below + 3) - mean(row) + 128);
    out[0] = out[1] = out[2] = g;
  }
  const uint8_t g = ClampByte(mean(below) - mean(row) + 128);
  out[0] = out[1] = out[2] = g;
}

// Each effect stops the show first, so no slide change can start while it
// runs or replace the altered picture behind the user's back. Manual is
// checked without its handler, which would otherwise touch the timer.

void TSlideForm::SepiaClick() {
  Timer1.SetEnabled(false);
  Image1.Enabled = false;
  ApplyRowEffect(Image1, SepiaRow);
  Manual.Checked = true;
  Sepia.Enabled = false;
  Save.Enabled = true;
}

void TSlideForm::NegaPojiClick() {
  Timer1.SetEnabled(false);
  ApplyRowEffect(Image1, NegativeRow);
  Save.Enabled = true;
  Manual.Checked = true;
}

void TSlideForm::EnbosClick() {
  Timer1.SetEnabled(false);
  ApplyRowEffect(Image1, EmbossRow);
  Manual.Checked = true;
  Sepia.Enabled = false;
  NegaPoji.Enabled = false;
  Enbos.Enabled = false;
  Save.Enabled = true;
}

}  // namespace mivrel
