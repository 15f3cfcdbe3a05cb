// The slide loader: shows the slide at the current index.
#include <memory>
#include <string>

#include "app/SlideForm.h"
#include "base/Errors.h"
#include "image/SlideKind.h"
#include "io/FileStream.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"
#include "slideshow/DecodeAhead.h"
#include "slideshow/DecodeBudget.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

// The working values of one run. The decode may outlive the handler (Esc
// while it runs), so what it reads and writes is held by shared pointers.
struct TSlideForm::SlideRun {
  std::string path;  // the slide path; the temporary image file once deciphered
  const SlideKind* kind = nullptr;
  bool deciphered = false;
  FileIdentity written{};  // the temporary image file as it was written
  std::shared_ptr<SlideFile> file;
  FitSettings settings;
  std::shared_ptr<FittedDecode> result = std::make_shared<FittedDecode>();
};

void TSlideForm::FileListBox1Change() {
  const int index = FileListBox1.ItemIndex();
  if (index < 0) return;
  SlideRun run;
  run.path = SlidePathOf(FileListBox1.Item(index), ListMode, FileListBox1.Directory());
  if (ListMode && !FindListSlide(run.path)) return;
  run.kind = BeginSlide(run.path);
  // Every step that can block on storage runs through the responsive wait,
  // and a step that is false stops the run: the program is closing (its
  // clean-up deletes the temporary image files), or the step has handled it.
  if (run.kind && run.kind->enciphered && !DecipherSlide(run)) return;
  // Any other extension (or an enciphered one outside encrypted mode) shows nothing.
  if (sb.Panels[0].Text.empty()) return;
  if (!ReadSlide(run)) return;
  if (!DecodeSlide(run)) return;
  if (!SlideDecoded(run)) return;
  Bitmap picture = std::move(run.result->picture);
  // The file is closed and its bytes freed before the picture is placed.
  run.file.reset();
  run.result.reset();
  PlaceSlide(std::move(picture));
  if (!DeleteSlideTemp(run)) return;
  Sepia.Enabled = true;
  NegaPoji.Enabled = true;
  Enbos.Enabled = true;
  Rotate90.Enabled = true;
  Save.Enabled = false;
}

// A list line that names its file in one of two ways is looked for before
// anything reads it (also the enciphered file to decipher), by the existence
// test off the GUI thread. False when the program is closing.
bool TSlideForm::FindListSlide(std::string& path) {
  if (!ListPathInUtf8(path)) return true;
  std::optional<std::string> found =
      RunResponsive(Ui, [path, searchDirs = WorkDir] { return FoundListPath(path, searchDirs); });
  if (!found) return false;
  path = std::move(*found);
  return true;
}

// The status bar's path for a plain kind, the temp-clean flag, and the kind
// the loader shows under this name (null: none).
const SlideKind* TSlideForm::BeginSlide(const std::string& path) {
  sb.Panels[0].Text.clear();
  TempClean = true;
  const SlideKind* kind = ShownSlideKind(UpperFileExt(path), EncryptMode);
  if (kind && !kind->enciphered) sb.Panels[0].Text = path;
  return kind;
}

// An enciphered picture is deciphered into its temporary image file, which
// the run goes on with. False when the program is closing.
bool TSlideForm::DecipherSlide(SlideRun& run) {
  const std::string temp = WorkPath(TempImageName(*run.kind));
  const std::optional<FileIdentity> written = FilesCompress(run.path, temp, UserID);
  if (!written) return false;
  run.written = *written;
  TempClean = false;
  sb.Panels[0].Text = run.path;
  run.path = temp;
  run.deciphered = true;
  return true;
}

// The existence test, the open and the read, off the GUI thread. The whole
// file is read now, at the tick: what is shown is what it holds now,
// whatever was decoded ahead. False when the program is closing, or when the
// file is missing, after its box.
bool TSlideForm::ReadSlide(SlideRun& run) {
  const std::optional<FileIdentity> written = run.deciphered ? std::optional<FileIdentity>(run.written) : std::nullopt;
  // The digest only matches a picture decoded ahead: with none held it is
  // not taken here (DecodeSlide takes it should one be held by then).
  const bool digest = DecodeAhead.Held() != nullptr;
  // Its bytes count in the one budget with what is decoded ahead.
  CancelToken cancel = MakeCancelToken();
  std::optional<std::shared_ptr<SlideFile>> file = RunResponsive(
      Ui,
      [path = run.path, written, searchDirs = WorkDir, digest, cancel] {
        return ReadSlideFile(path, written ? &*written : nullptr, searchDirs, digest, &DecodeBudget::Shared(),
                             cancel.get());
      },
      cancel);
  if (!file) return false;
  run.file = std::move(*file);
  if (run.file) return true;
  Timer1.SetEnabled(false);
  MivrelMessage(MsgId::MissingFile, "画像ファイルが存在しません。");
  return false;
}

// One of three roads: a file too large to hold is decoded from the open
// file; the helper's picture is taken for the very bytes and settings it
// decoded; anything else is decoded now. False when the program is closing.
bool TSlideForm::DecodeSlide(SlideRun& run) {
  run.settings = {Panel1.Width, Panel1.Height, SizeJust.Checked, SlideFormat};
  const SlideReader reader = run.kind->reader;
  const std::shared_ptr<SlideFile> file = run.file;
  const std::shared_ptr<FittedDecode> result = run.result;
  const FitSettings settings = run.settings;
  CancelToken cancel = MakeCancelToken();
  if (!file->whole) {
    DecodeAhead.Drop();
    return Ui.RunWhileResponsive(
        [file, result, reader, settings, cancel] {
          // Its header is not at hand: it takes what one decode ahead may.
          const std::optional<DecodeClaim> claim = DecodeBudget::Shared().Take(kMaxAheadDecodeBytes, cancel.get());
          *result = DecodeFittedFile(file->in, reader, settings, cancel.get());
        },
        cancel);
  }
  // Take compares the digest whenever something is held; without that, it
  // holds nothing to match and takes nothing.
  if (DecodeAhead.Held() && !file->digested && !Ui.RunWhileResponsive([file] { file->Digest(); }, cancel)) return false;
  if (auto ahead = DecodeAhead.Take(file->digest, reader, settings)) {
    std::shared_ptr<BackgroundTask> task = ahead->task;
    // Not started yet, it runs here.
    if (!task->Done() && !Ui.RunWhileResponsive([task] { task->Wait(); }, task->Token())) return false;
    if (DecodeAhead.Confirm(*ahead, file->digest, reader)) {
      run.result = ahead->result;
      return true;
    }
  }
  // Its own decode must run: what is left ahead (dropped decodes stopping)
  // gives way to it in the budget.
  return Ui.RunWhileResponsive(
      [file, result, reader, settings, cancel] {
        const uint8_t* data = file->bytes.data();
        const std::optional<DecodeClaim> claim = DecodeBudget::Shared().Take(
            DecodeWorkingBytes(data, file->bytes.size(), reader, settings), cancel.get());
        *result = DecodeFittedSlide(data, file->bytes.size(), reader, settings, cancel.get());
      },
      cancel);
}

// The source's size into the status bar, and the failures: another error
// goes on to the default error display; an undecodable picture is handled
// here. False when there is no picture to show.
bool TSlideForm::SlideDecoded(SlideRun& run) {
  const FittedDecode& decoded = *run.result;
  if (decoded.sizeKnown) sb.Panels[1].Text = SizeText(decoded.sourceWidth, decoded.sourceHeight);
  if (decoded.otherError) std::rethrow_exception(decoded.otherError);
  if (!decoded.invalidGraphic) return true;
  Timer1.SetEnabled(false);
  MivrelMessage(MsgId::UndecodablePicture,
                "この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。");
  if (!DeleteSlideTemp(run)) return false;
  if (MivrelMessage(MsgId::ContinueShow, "スライドショーを継続しますか？", MsgButtons::YesNo) != MsgResult::No)
    RestartTimerUnlessManual();
  return false;
}

// The fitted picture into Image1, centred on the panel.
void TSlideForm::PlaceSlide(Bitmap picture) {
  const int w = picture.Width();
  const int h = picture.Height();
  Image1.ClearPicture();
  Image1.Top = 0;
  Image1.Left = 0;
  Image1.Width = w;
  Image1.Height = h;
  // The target is already in the display's format: it is handed over without copying.
  Image1.SetPicture(std::move(picture));
  Image1.Left = Image1.Left + (Panel1.Width - w) / 2;
  Image1.Top = Image1.Top + (Panel1.Height - h) / 2;
}

// False when the program is closing (its clean-up deletes the file).
bool TSlideForm::DeleteSlideTemp(SlideRun& run) {
  if (!run.deciphered) return true;
  // A failure is ignored.
  if (!RunResponsive(Ui, [path = run.path] { return DeleteFile(path); })) return false;
  TempClean = true;
  return true;
}

void TSlideForm::SizeJustClick() { SizeJust.Checked = !SizeJust.Checked; }

}  // namespace mivrel
