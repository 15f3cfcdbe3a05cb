// Plain models of the window's components. The logic reads and writes these;
// the Qt shell mirrors them onto real widgets after every handler, and the
// tests look at them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "image/Bitmap.h"

namespace mivrel {

// The platform refused a timer: "タイマーを取得できません".
class ETimerError : public Exception {
 public:
  ETimerError();
};

struct TMenuItem {
  std::string Name;
  std::string Caption;  // "-" is a separator line
  bool Checked = false;
  bool Enabled = true;
  std::function<void()> OnClick;
  std::vector<TMenuItem*> Items;  // sub-items of a menu

  bool IsSeparator() const { return Caption == "-"; }
};

// The real timer behind a TTimer (a QTimer in the shell, a fake in tests).
class ITimerDriver {
 public:
  virtual ~ITimerDriver() = default;
  // Starts a full new period; false when the platform refuses a timer.
  virtual bool Start(int intervalMs) = 0;
  virtual void Stop() = 0;
};

// Switching on when on, or setting the interval it already has, changes
// nothing; switching on from off, or a new interval while on, starts a full
// new period.
class TTimer {
 public:
  bool Enabled() const { return enabled_; }
  int Interval() const { return interval_; }
  void SetEnabled(bool on);        // ETimerError when the driver refuses
  void SetInterval(int intervalMs);
  void SetDriver(ITimerDriver* driver);
  // How many periods have been started, for tests.
  uint64_t PeriodStarts() const { return periodStarts_; }

  std::function<void()> OnTimer;

 private:
  void StartPeriod();
  bool enabled_ = true;
  int interval_ = 1000;
  ITimerDriver* driver_ = nullptr;
  uint64_t periodStarts_ = 0;
};

struct TStatusPanel {
  std::string Text;
  int Width = 50;
};

struct TStatusBar {
  std::vector<TStatusPanel> Panels;
  int Height = 19;
};

struct TPanel {
  int Width = 800;
  int Height = 600;
};

// The picture control: holds a bitmap and draws it stretched to its bounds.
class TImage {
 public:
  int Left = 8, Top = 8, Width = 80, Height = 56;
  bool Stretch = true;
  bool Enabled = true;

  bool HasPicture() const { return hasPicture_; }
  const Bitmap& Picture() const { return picture_; }
  // Takes the bitmap over without copying. With AutoSize on, the control
  // takes the picture's size (when both sides are above 0), keeping Left and Top.
  void SetPicture(Bitmap&& picture);
  void ClearPicture();
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool on);
  // Bumped on every picture change, so the shell knows when to repaint.
  uint64_t PictureVersion() const { return version_; }

 private:
  void ApplyAutoSize();
  Bitmap picture_;
  bool hasPicture_ = false;
  bool autoSize_ = false;
  uint64_t version_ = 0;
};

struct TControl {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  void SetBounds(int left, int top, int width, int height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
  }
};

struct TLabel : TControl {
  std::string Caption;
  uint32_t FontColor = 0;     // 0xRRGGBB; 0 is the window-text colour
  bool Bold = false;
  int FontHeight = 12;
};

struct TButton : TControl {
  std::string Caption;
  bool Enabled = true;
  bool Default = false;       // Enter presses it
  bool Cancel = false;        // Esc presses it
  int TabOrder = 0;
};

struct TEdit : TControl {
  std::string Text;
  int TabOrder = 0;
};

struct TTrackBar : TControl {
  int Min = 0, Max = 10, Position = 0;
  int LineSize = 1, PageSize = 2, Frequency = 1;
  int TabOrder = 0;
  // Clamps to Min..Max, as the control does.
  void SetPosition(int p) { Position = p < Min ? Min : (p > Max ? Max : p); }
};

enum class TModalResult { None, Ok, Cancel };

// A dialog's model: the shell lays out a real dialog from it and calls its
// handlers; tests drive the handlers directly.
class TForm {
 public:
  virtual ~TForm() = default;
  std::string Caption;
  int ClientWidth = 0, ClientHeight = 0;
  TModalResult ModalResult = TModalResult::None;
  void Close(TModalResult result) { ModalResult = result; }
  bool Closed() const { return ModalResult != TModalResult::None; }
};

}  // namespace mivrel
