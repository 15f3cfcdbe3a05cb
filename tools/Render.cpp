// render: one picture through a real TSlideForm, so that the file written is
// what the window would hold after the same operations, and the same rules
// decide what may follow what.
#include <unistd.h>

#include <cerrno>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "imageops/Save.h"
#include "base/Errors.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"
#include "protect/SlideListEntry.h"
#include "tools/Tool.h"

namespace mivrel::tool {

const char* const kRenderUsage =
    "usage: mivrel-tool render [OPTION...] IN -o OUT\n"
    "\n"
    "Loads IN as the slide loader does (.jpg, .jpeg and .bmp; .bmr and .jmr\n"
    "deciphered with the user ID), fits it into the panel (800x600 unless\n"
    "--panel says otherwise; a smaller picture is enlarged only with --enlarge),\n"
    "applies the operations in the order given with the pop-up menu's rules\n"
    "(sepia once, nothing colour after emboss; negative and rotate any number of\n"
    "times) and saves as the save command does: a BMP file for a name ending in\n"
    ".bmp, else a JPEG file at quality 90 under OUT with \".jpg\" appended.\n"
    "IN must be a named file (the loader reads by name; standard input is not\n"
    "read). OUT \"-\" writes the picture to standard output, as BMP unless\n"
    "--format says jpeg.\n"
    "\n"
    "  -o, --output=OUT        the file to save (\"-\": standard output)\n"
    "  -F, --format=bmp|jpeg   the format for -o - (default bmp)\n"
    "  -p, --panel=WxH         the panel size, each 1 to 32767 (default 800x600)\n"
    "  -e, --enlarge           enlarge a smaller picture to the panel\n"
    "  -u, --user-id=ID        the user ID for .bmr and .jmr (visible to other\n"
    "                          users in ps: prefer --user-id-file or the prompt)\n"
    "  -U, --user-id-file=FILE the user ID from the first line of FILE (\"-\":\n"
    "                          standard input)\n"
    "  -r, --rotate            turn 90 degrees clockwise\n"
    "  -s, --sepia             sepia\n"
    "  -n, --negative          negative\n"
    "  -m, --emboss            emboss\n"
    "  -h, --help              this text\n"
    "      --version           the program's version\n"
    "\n"
    "Prints the source size as the status bar shows it, the fitted size and\n"
    "the file written with the saved picture's size (nothing with -o -).\n"
    "Without a user ID option, a .bmr or .jmr IN asks for it (without echo)\n"
    "when standard input is a terminal.\n";

namespace {

// The desktop of one unattended run: the tool words its own messages, so
// boxes are only noted, and each question is answered by what it asks: the
// show does not go on after a picture the loader could not decode (No), and
// the save replaces the file (Yes: the user named the output on the command
// line).
class HeadlessToolkit : public IToolkit {
 public:
  explicit HeadlessToolkit(std::string savePath) : savePath_(std::move(savePath)) {}
  bool Failed() const { return failed_; }
  bool Undecodable() const { return undecodable_; }

  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                       MsgIcon icon) override {
    return Ask(MsgId::Unnamed, text, caption, buttons, icon);
  }
  MsgResult Ask(MsgId id, const std::string&, const std::string&, MsgButtons buttons, MsgIcon) override {
    switch (id) {
      case MsgId::ContinueShow: return MsgResult::No;
      case MsgId::ReplaceFile: return MsgResult::Yes;
      case MsgId::UndecodablePicture: undecodable_ = true; break;
      default: break;
    }
    // Any other box tells of a failure; a question nobody named is refused.
    failed_ = true;
    return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
  }
  std::optional<std::string> OpenFileDialog(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<std::string> SaveFileDialog(const FileDialogOptions&) override { return savePath_; }
  void ShowModal(TForm& dialog) override { dialog.ModalResult = TModalResult::Cancel; }
  void ShowHelpContents() override {}
  void SetWaitCursor(bool) override {}
  void CloseMainWindow() override {}
  void ShowErrorReport(const std::string& text, const std::string&) override {
    std::cerr << "mivrel-tool: " << TerminalText(text) << "\n";
    failed_ = true;
  }

 private:
  std::string savePath_;
  bool undecodable_ = false;
  bool failed_ = false;
};

// The run's own work folder: the temporary image files of a deciphered slide
// go there, never next to the user's files. Removed with what is left in it.
class PrivateWorkDir {
 public:
  PrivateWorkDir() : path_(MakePrivateTempDir("mivrel-tool-")) {
    if (path_.empty()) throw EFCreateError("mivrel-tool-XXXXXX");
  }
  ~PrivateWorkDir() {
    DeleteFile(JoinPath(path_, kTempBmpName));
    DeleteFile(JoinPath(path_, kTempJpgName));
    ::rmdir(path_.c_str());
  }
  PrivateWorkDir(const PrivateWorkDir&) = delete;
  PrivateWorkDir& operator=(const PrivateWorkDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The folder list changes the process's folder; the caller's comes back.
class CurrentDirGuard {
 public:
  CurrentDirGuard() : saved_(GetCurrentDir()) {}
  ~CurrentDirGuard() { SetCurrentDir(saved_); }

 private:
  std::string saved_;
};

bool ParsePanel(const std::string& text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  auto number = [](const std::string& s, int& out) {
    if (s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(s);
    return out >= 1 && out <= 32767;
  };
  return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

struct Operation {
  const char* option;
  char shortName;
  TMenuItem TSlideForm::*item;
  void (TSlideForm::*handler)();
};
constexpr Operation kOperations[] = {
    {"rotate", 'r', &TSlideForm::Rotate90, &TSlideForm::Rotate90Click},
    {"sepia", 's', &TSlideForm::Sepia, &TSlideForm::SepiaClick},
    {"negative", 'n', &TSlideForm::NegaPoji, &TSlideForm::NegaPojiClick},
    {"emboss", 'm', &TSlideForm::Enbos, &TSlideForm::EnbosClick},
};

bool Enciphered(const std::string& path) {
  return IsEncipheredKind(UpperFileExt(path));
}

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  std::vector<OptionDef> defs = {{"output", 'o', true},  {"format", 'F', true},  {"panel", 'p', true},
                                 {"enlarge", 'e', false}, {"user-id", 'u', true}, {"user-id-file", 'U', true}};
  for (const Operation& op : kOperations) defs.push_back({op.option, op.shortName, false});
  const ParsedArgs p = ParseArgs(args, defs);
  if (p.help) {
    Print(kRenderUsage);
    return kExitOk;
  }
  if (VersionRequested(p)) return kExitOk;
  if (p.positional.size() != 1) throw UsageError("render takes one IN");
  if (p.positional[0] == kStreamName)
    throw UsageError("render reads IN from a named file only, not from standard input");
  const std::optional<std::string> out = p.Value("output");
  if (!out || out->empty()) throw UsageError("render needs -o OUT");
  const bool toStdout = *out == kStreamName;
  bool bmpToStdout = true;
  if (const auto format = p.Value("format")) {
    if (!toStdout) throw UsageError("--format is for -o - only; a named OUT is BMP for .bmp, else JPEG");
    if (*format == "jpeg" || *format == "jpg") bmpToStdout = false;
    else if (*format != "bmp") throw UsageError("--format takes bmp or jpeg");
  }
  int panelWidth = 800, panelHeight = 600;
  if (const auto panel = p.Value("panel"); panel && !ParsePanel(*panel, panelWidth, panelHeight))
    throw UsageError("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768");

  const std::string& inName = p.positional[0];
  CheckReadableFile(inName);
  // The user ID is asked for only where the loader would need it.
  std::optional<std::string> userId;
  if (p.Has("user-id") || p.Has("user-id-file") || Enciphered(inName)) userId = UserIdFrom(p, false);
  if (userId) CheckUserId(*userId);

  // Absolute paths, because the slide list's folder (and with it the
  // process's) is the private work folder below.
  const std::string in = AbsolutePath(inName);
  const std::string savePath = toStdout ? std::string() : AbsolutePath(*out);

  CurrentDirGuard cwd;
  PrivateWorkDir work;
  HeadlessToolkit ui(savePath);
  TSlideForm form(ui);
  form.Initialize(true, userId.value_or(""), work.Path(), userId.has_value());
  form.Panel1.Width = panelWidth;
  form.Panel1.Height = panelHeight;
  form.SizeJust.Checked = p.Has("enlarge");
  // The list's first read then lists an empty folder instead of the caller's.
  form.FileListBox1.SetDirectory(work.Path());
  form.FileListBox1.Clear();
  form.FileListBox1.Add(EntryPrefix(0) + in);
  form.FileListBox1.SetItemIndex(0);

  try {
    form.FileListBox1Change();
    StopIfInterrupted();
  } catch (const EFOpenError&) {
    throw Failure(inName, "cannot open: " + ReadFailureReason(in, errno));
  } catch (const EFCreateError&) {
    const int err = errno;
    throw Failure(work.Path(), "cannot write the deciphered picture: " + WriteFailureReason(work.Path() + "/x", err));
  }
  if (ui.Failed()) {
    if (!ui.Undecodable()) throw Failure(inName, "cannot open: " + ReadFailureReason(in, 0));
    if (Enciphered(inName))
      throw Failure(inName, "deciphers into no picture the viewer can show; the user ID is probably wrong");
    throw Failure(inName, "cannot decode: not a BMP or JPEG picture, or a damaged one");
  }
  if (!form.Image1.HasPicture()) {
    if (Enciphered(inName) && !userId)
      throw Failure(inName, "an enciphered picture needs --user-id or --user-id-file");
    throw Failure(inName, "the viewer shows only .jpg, .jpeg and .bmp files (and .bmr, .jmr with a user ID)");
  }
  std::string report = "source " + form.sb.Panels[1].Text + "\n";
  report += "fitted (" + std::to_string(form.Image1.Width) + " x " + std::to_string(form.Image1.Height) + ")\n";

  for (const auto& [name, value] : p.options) {
    for (const Operation& op : kOperations) {
      if (name != op.option) continue;
      if (!(form.*op.item).Enabled)
        throw ToolError(std::string("--") + name +
                        ": the pop-up menu does not allow it here (sepia once per picture, nothing colour after"
                        " emboss)");
      (form.*op.handler)();
      StopIfInterrupted();
    }
  }

  const Bitmap& picture = form.Image1.Picture();
  if (toStdout) {
    // The save command's encoder, for the format named instead of a file name.
    const std::vector<uint8_t> bytes = EncodeForSave(picture, bmpToStdout ? "standard-output.bmp" : "standard-output");
    WriteStandardOutput(bytes.data(), bytes.size());
    return kExitOk;
  }
  form.SaveClick();
  const std::string written = SavedFilePath(*out);
  if (ui.Failed()) {
    const int err = errno;
    throw Failure(written, "cannot write: " + WriteFailureReason(SavedFilePath(savePath), err), true);
  }
  report += "saved " + written + " (" + std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()) + ")\n";
  Print(report);
  return kExitOk;
}

}  // namespace mivrel::tool
