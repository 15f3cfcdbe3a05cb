// The slide loader: shows the slide at the current index.
#include "slideshow/SlideLoader.h"

#include "app/SlideForm.h"
#include "platform/BmpCodec.h"
#include "platform/Errors.h"
#include "platform/JpegCodec.h"
#include "platform/Paths.h"
#include "protect/SlideListEntry.h"
#include "slideshow/FitRule.h"

namespace mivrel {

std::string SizeText(int width, int height) {
  return "(" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

LoadedSlide LoadFittedSlide(const std::string& path, int panelWidth, int panelHeight, bool enlarge,
                            const std::function<void(int, int)>& onSourceSize) {
  LoadedSlide out;
  const bool bmp = UpperFileExt(path) == ".BMP";
  auto choose = [&](int w, int h) -> PictureSize {
    out.sourceWidth = w;
    out.sourceHeight = h;
    // A JPEG's size is known from its header, even if its data then fails.
    if (!bmp && onSourceSize) onSourceSize(w, h);
    if (w <= 0 || h <= 0) return {0, 0};
    const FitResult fit = FitAndCentre(panelWidth, panelHeight, w, h, enlarge);
    return {fit.Width, fit.Height};
  };
  out.picture = bmp ? LoadBmpFitted(path, choose) : LoadJpegFitted(path, choose);
  if (bmp && onSourceSize) onSourceSize(out.sourceWidth, out.sourceHeight);
  // An empty file loads as a 0 by 0 picture; it cannot be fitted or shown.
  if (out.sourceWidth <= 0 || out.sourceHeight <= 0) throw EInvalidGraphic("画像の幅または高さが 0 です");
  return out;
}

bool SlideFileExists(const std::string& path, const std::string& searchDirs) {
  if (FileExists(path)) return true;
  size_t start = 0;
  while (start <= searchDirs.size()) {
    const size_t semi = searchDirs.find(';', start);
    const std::string dir =
        searchDirs.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!dir.empty()) {
      const std::string candidate = dir.back() == kPathSeparator ? dir + path : JoinPath(dir, path);
      if (FileExists(candidate)) return true;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return false;
}

void TSlideForm::FileListBox1Change() {
  const int index = FileListBox1.ItemIndex();
  if (index < 0) return;
  const std::string& entry = FileListBox1.Item(index);
  std::string slidePath = ListMode ? SlidePathFromEntry(entry) : JoinPath(FileListBox1.Directory(), entry);

  sb.Panels[0].Text.clear();
  TempClean = true;
  const std::string ext = UpperFileExt(slidePath);
  if (ext == ".JPG" || ext == ".BMP" || ext == ".JPEG") sb.Panels[0].Text = slidePath;

  // Enciphered pictures are deciphered into a temporary file first.
  bool deciphered = false;
  auto decipher = [&](const char* tempName) {
    const std::string temp = WorkPath(tempName);
    FilesCompress(slidePath, temp, UserID);
    TempClean = false;
    sb.Panels[0].Text = slidePath;
    slidePath = temp;
    deciphered = true;
  };
  if (EncryptMode && ext == ".BMR") decipher("Sumtmp.bmp");
  if (EncryptMode && UpperFileExt(slidePath) == ".JMR") decipher("Sumtmp.jpg");
  auto deleteTemp = [&] {
    if (!deciphered) return;
    DeleteFile(slidePath);  // a failure is ignored
    TempClean = true;
  };

  // Any other extension (or an enciphered one outside encrypted mode) shows nothing.
  if (sb.Panels[0].Text.empty()) return;

  if (!SlideFileExists(slidePath, WorkDir)) {
    Timer1.SetEnabled(false);
    Ui.MessageBox("画像ファイルが存在しません。", "Mivrel", MsgButtons::Ok, MsgIcon::None);
    return;
  }

  LoadedSlide slide;
  try {
    slide = LoadFittedSlide(slidePath, Panel1.Width, Panel1.Height, SizeJust.Checked,
                            [this](int w, int h) { sb.Panels[1].Text = SizeText(w, h); });
  } catch (const EInvalidGraphic&) {
    slide = LoadedSlide();
    Timer1.SetEnabled(false);
    Ui.MessageBox("この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。",
                  "Mivrel", MsgButtons::Ok, MsgIcon::None);
    deleteTemp();
    if (Ui.MessageBox("スライドショーを継続しますか？", "Mivrel", MsgButtons::YesNo, MsgIcon::None) != MsgResult::No)
      RestartTimerUnlessManual();
    return;
  }

  const int w = slide.picture.Width();
  const int h = slide.picture.Height();
  Image1.ClearPicture();
  Image1.Top = 0;
  Image1.Left = 0;
  Image1.Width = w;
  Image1.Height = h;
  // The target is already in the display's format: handing it over is the plain copy.
  Image1.SetPicture(std::move(slide.picture));
  Image1.Left = Image1.Left + (Panel1.Width - w) / 2;
  Image1.Top = Image1.Top + (Panel1.Height - h) / 2;

  deleteTemp();
  Sepia.Enabled = true;
  NegaPoji.Enabled = true;
  Enbos.Enabled = true;
  Rotate90.Enabled = true;
  Save.Enabled = false;
}

void TSlideForm::SizeJustClick() { SizeJust.Checked = !SizeJust.Checked; }

}  // namespace mivrel
