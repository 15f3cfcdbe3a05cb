// The slide loader: shows the slide at the current index.
#include "app/SlideForm.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "io/ContentDigest.h"
#include "base/Errors.h"
#include "io/FileStream.h"
#include "image/SlideKind.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

namespace {
// A tick's decode: it may outlive the handler (Esc while it runs), so what
// it reads and writes is its own.
struct TickDecode {
  // Opened in place: a file stream cannot be moved.
  template <class Open>
  explicit TickDecode(const Open& open) : in(open()) {}
  TFileStream in;
  ByteBuffer bytes;
  FitSettings settings;
  SlideReader reader = SlideReader::Jpeg;
  std::shared_ptr<FittedDecode> result = std::make_shared<FittedDecode>();
};
}  // namespace

void TSlideForm::FileListBox1Change() {
  const int index = FileListBox1.ItemIndex();
  if (index < 0) return;
  std::string slidePath = SlidePathOf(FileListBox1.Item(index), ListMode, FileListBox1.Directory());

  sb.Panels[0].Text.clear();
  TempClean = true;
  const SlideKind* kind = ShownSlideKind(UpperFileExt(slidePath), EncryptMode);
  if (kind && !kind->enciphered) sb.Panels[0].Text = slidePath;

  // Enciphered pictures are deciphered into a temporary file first.
  bool deciphered = false;
  FileIdentity written{};
  auto decipher = [&](const char* tempName) {
    const std::string temp = WorkPath(tempName);
    written = FilesCompress(slidePath, temp, UserID);
    TempClean = false;
    sb.Panels[0].Text = slidePath;
    slidePath = temp;
    deciphered = true;
  };
  if (kind && kind->enciphered) decipher(TempImageName(*kind));
  auto deleteTemp = [&] {
    if (!deciphered) return;
    DeleteFile(slidePath);  // a failure is ignored
    TempClean = true;
  };

  // Any other extension (or an enciphered one outside encrypted mode) shows nothing.
  if (sb.Panels[0].Text.empty()) return;

  if (!SlideFileExists(slidePath, WorkDir)) {
    Timer1.SetEnabled(false);
    MivrelMessage(MsgId::MissingFile, "画像ファイルが存在しません。");
    return;
  }

  // The whole file is read now, at the tick: what is shown is what it holds
  // now, whatever was decoded ahead. A deciphered picture is read back only
  // from the very file just written: a link or another file renamed over
  // its name in between is an open error, never shown.
  const auto open = [&]() -> TFileStream {
    if (deciphered) return TFileStream::OpenReadVerified(slidePath, written);
    return TFileStream(slidePath, TFileStream::Mode::OpenReadExclusive);
  };
  auto job = std::make_shared<TickDecode>(open);
  job->settings = {Panel1.Width, Panel1.Height, SizeJust.Checked, SlideFormat};
  job->reader = kind->reader;
  CancelToken cancel = MakeCancelToken();
  bool finished;
  if (static_cast<uint64_t>(std::max<int64_t>(job->in.Size(), 0)) > kMaxSlideBytesInMemory) {
    // Too large to hold: decoded from the file, reading only what the reader needs.
    DecodeAhead.Drop();
    finished = Ui.RunWhileResponsive(
        [job, cancel] { *job->result = DecodeFittedFile(job->in, job->reader, job->settings, cancel.get()); },
        cancel);
  } else {
    DigestedFile file = ReadWholeFileDigested(job->in);
    job->bytes = std::move(file.bytes);
    if (auto ahead = DecodeAhead.Take(file.digest, job->reader, job->settings)) {
      // The same bytes and settings: the helper's picture is the one a decode now would make.
      job->result = ahead->result;
      std::shared_ptr<BackgroundTask> task = ahead->task;
      finished = task->Done() || Ui.RunWhileResponsive([task] { task->Wait(); }, task->Token());
    } else {
      finished = Ui.RunWhileResponsive(
          [job, cancel] {
            *job->result = DecodeFittedSlide(job->bytes.data(), job->bytes.size(), job->reader, job->settings,
                                             cancel.get());
          },
          cancel);
    }
  }
  // The program is closing: its clean-up deletes the temporary image files.
  if (!finished) return;

  FittedDecode& decoded = *job->result;
  if (decoded.sizeKnown) sb.Panels[1].Text = SizeText(decoded.sourceWidth, decoded.sourceHeight);
  if (decoded.otherError) std::rethrow_exception(decoded.otherError);
  if (decoded.invalidGraphic) {
    Timer1.SetEnabled(false);
    MivrelMessage(MsgId::UndecodablePicture, "この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。");
    deleteTemp();
    if (MivrelMessage(MsgId::ContinueShow, "スライドショーを継続しますか？", MsgButtons::YesNo) != MsgResult::No)
      RestartTimerUnlessManual();
    return;
  }
  LoadedSlide slide;
  slide.picture = std::move(decoded.picture);
  job.reset();

  const int w = slide.picture.Width();
  const int h = slide.picture.Height();
  Image1.ClearPicture();
  Image1.Top = 0;
  Image1.Left = 0;
  Image1.Width = w;
  Image1.Height = h;
  // The target is already in the display's format: it is handed over without copying.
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
