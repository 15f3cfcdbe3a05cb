// The slide loader: shows the slide at the current index.
#include "app/SlideForm.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "protect/EncryptedImages.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

void TSlideForm::FileListBox1Change() {
  const int index = FileListBox1.ItemIndex();
  if (index < 0) return;
  std::string slidePath = SlidePathOf(FileListBox1.Item(index), ListMode, FileListBox1.Directory());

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
  if (EncryptMode && ext == ".BMR") decipher(kTempBmpName);
  if (EncryptMode && UpperFileExt(slidePath) == ".JMR") decipher(kTempJpgName);
  auto deleteTemp = [&] {
    if (!deciphered) return;
    DeleteFile(slidePath);  // a failure is ignored
    TempClean = true;
  };

  // Any other extension (or an enciphered one outside encrypted mode) shows nothing.
  if (sb.Panels[0].Text.empty()) return;

  if (!SlideFileExists(slidePath, WorkDir)) {
    Timer1.SetEnabled(false);
    MivrelMessage("画像ファイルが存在しません。");
    return;
  }

  LoadedSlide slide;
  try {
    slide = LoadFittedSlide(slidePath, Panel1.Width, Panel1.Height, SizeJust.Checked,
                            [this](int w, int h) { sb.Panels[1].Text = SizeText(w, h); });
  } catch (const EInvalidGraphic&) {
    slide = LoadedSlide();
    Timer1.SetEnabled(false);
    MivrelMessage("この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。");
    deleteTemp();
    if (MivrelMessage("スライドショーを継続しますか？", MsgButtons::YesNo) != MsgResult::No)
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
