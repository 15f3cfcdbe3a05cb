// Shared test helpers: scratch folders and a scripted toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/Bitmap.h"
#include "components/Toolkit.h"

namespace mivrel::test {

// Stretches a whole bitmap into a target of any size by the decoders' own
// sampler: the reference a fitted decode must equal.
void StretchInto(Bitmap& target, const Bitmap& source);

// "" when every pixel of a 32-bit bitmap has its fourth byte at 0xFF (and
// always for a 24-bit one), else the first pixel that is not opaque.
std::string NotOpaque(const Bitmap& bitmap);

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
// The names in a folder, sorted: to see that nothing was left behind.
std::vector<std::string> FolderNames(const std::string& dir);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; returns its exit status.
int Run(const std::string& command);

// A 24-bit BMP file built byte by byte here, independent of the program's
// codec: pixel(x, y) gives 0xRRGGBB with y = 0 the top row.
std::vector<uint8_t> MakeBmp24(int width, int height, const std::function<uint32_t(int, int)>& pixel);
std::vector<uint8_t> MakeFlatBmp24(int width, int height, uint32_t rgb);
// A bitmap whose pixel(x, y) is 0xRRGGBB.
Bitmap MakeBitmap(int width, int height, const std::function<uint32_t(int, int)>& pixel,
                  PixelFormat format = PixelFormat::Bgr24);

// Restores the process's current directory when it goes (folder reads change it).
class CwdGuard {
 public:
  CwdGuard();
  ~CwdGuard();

 private:
  std::string saved_;
};

// Records every call and answers from queues the test fills.
class ScriptedToolkit : public IToolkit {
 public:
  struct Box {
    std::string text, caption;
    MsgButtons buttons;
    MsgIcon icon;
    MsgId id = MsgId::Unnamed;
  };
  std::vector<Box> boxes;
  std::vector<MsgResult> answers;  // consumed front first; Ok / Yes when empty
  std::vector<FileDialogOptions> openDialogs, saveDialogs;
  std::vector<std::optional<std::string>> openAnswers, saveAnswers;  // nullopt = cancel
  std::vector<std::string> errorReports;
  std::function<void(TForm&)> onModal;  // drives a dialog; default closes with Cancel
  int helpShown = 0;
  int closeRequests = 0;
  std::vector<bool> cursorCalls;
  // Called when any box opens, e.g. to look at files during a modal wait.
  std::function<void(const Box&)> onBox;

  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                       MsgIcon icon) override;
  MsgResult Ask(MsgId id, const std::string& text, const std::string& caption, MsgButtons buttons,
                MsgIcon icon) override;
  std::optional<std::string> OpenFileDialog(const FileDialogOptions& options) override;
  std::optional<std::string> SaveFileDialog(const FileDialogOptions& options) override;
  void ShowModal(TForm& dialog) override;
  void ShowHelpContents() override { ++helpShown; }
  void SetWaitCursor(bool on) override { cursorCalls.push_back(on); }
  void CloseMainWindow() override { ++closeRequests; }
  void ShowErrorReport(const std::string& text, const std::string& caption) override;
  // Runs the work here, as every headless toolkit does, and counts the
  // waits. The wait numbered `closeAtWait` (from 1) is abandoned instead, as
  // when the program closes while the work is stuck in a read: the work does
  // not run, its token is set, and false comes back.
  int waits = 0;
  int closeAtWait = 0;
  bool RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) override;
};

// A timer driver that records what the timer asked of it.
class FakeTimerDriver : public ITimerDriver {
 public:
  bool running = false;
  int interval = 0;
  int starts = 0;
  bool refuse = false;
  bool Start(int intervalMs) override {
    if (refuse) return false;
    running = true;
    interval = intervalMs;
    ++starts;
    return true;
  }
  void Stop() override { running = false; }
};

}  // namespace mivrel::test
