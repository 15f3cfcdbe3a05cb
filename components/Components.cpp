#include "components/Components.h"

#include "base/Errors.h"

namespace mivrel {

void TTimer::SetDriver(ITimerDriver* driver) {
  driver_ = driver;
  if (driver_ && enabled_) StartPeriod();
}

void TTimer::StartPeriod() {
  ++periodStarts_;
  if (driver_ && !driver_->Start(interval_)) {
    enabled_ = false;
    throw ETimerError();
  }
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  if (on) {
    enabled_ = true;
    StartPeriod();
  } else {
    enabled_ = false;
    if (driver_) driver_->Stop();
  }
}

void TTimer::SetInterval(int intervalMs) {
  if (intervalMs == interval_) return;
  interval_ = intervalMs;
  if (enabled_) StartPeriod();
}

void TImage::SetPicture(Bitmap&& picture) {
  picture_ = std::move(picture);
  hasPicture_ = true;
  ++version_;
  ApplyAutoSize();
}

void TImage::ClearPicture() {
  picture_ = Bitmap();
  hasPicture_ = false;
  ++version_;
}

void TImage::SetAutoSize(bool on) {
  autoSize_ = on;
  ApplyAutoSize();
}

void TImage::ApplyAutoSize() {
  if (autoSize_ && hasPicture_ && picture_.Width() > 0 && picture_.Height() > 0) {
    Width = picture_.Width();
    Height = picture_.Height();
  }
}

ETimerError::ETimerError() : Exception("タイマーを取得できません") {}

}  // namespace mivrel
