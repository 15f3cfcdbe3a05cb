// render: one picture through a real TSlideForm, so that the file written is
// what the window would hold after the same operations, and the same rules
// decide what may follow what.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "imageops/Save.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "protect/EncryptedImages.h"
#include "protect/SlideListEntry.h"
#include "tools/Tool.h"

namespace mivrel::tool {

const char* const kRenderUsage =
    "usage: mivrel-tool render IN -o OUT [--panel WxH] [--enlarge] [--user-id ID]\n"
    "                          [--rotate] [--sepia] [--negative] [--emboss]\n"
    "\n"
    "Loads IN as the slide loader does (.jpg, .jpeg and .bmp; .bmr and .jmr\n"
    "deciphered with --user-id), fits it into the panel (800x600 unless --panel\n"
    "says otherwise; a smaller picture is enlarged only with --enlarge), applies\n"
    "the operations in the order given with the pop-up menu's rules (sepia once,\n"
    "nothing colour after emboss; negative and rotate any number of times) and\n"
    "saves as the save command does: a BMP file for a name ending in .bmp, else\n"
    "a JPEG file at quality 90 under OUT with \".jpg\" appended.\n"
    "\n"
    "Prints the source size as the status bar shows it, the fitted size and\n"
    "the file written with the saved picture's size.\n";

namespace {

// The desktop of one unattended run: every box goes to stderr. A message box
// is a failure; a question before the save is the loader's "go on with the
// show?" (No), after it the save's replace question (Yes: the user named the
// output on the command line).
class HeadlessToolkit : public IToolkit {
 public:
  explicit HeadlessToolkit(std::string savePath) : savePath_(std::move(savePath)) {}
  bool Failed() const { return failed_; }

  MsgResult MessageBox(const std::string& text, const std::string&, MsgButtons buttons, MsgIcon) override {
    if (buttons == MsgButtons::YesNo) return saveAsked_ ? MsgResult::Yes : MsgResult::No;
    std::cerr << TerminalText(text) << "\n";
    failed_ = true;
    return MsgResult::Ok;
  }
  std::optional<std::string> OpenFileDialog(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<std::string> SaveFileDialog(const FileDialogOptions&) override {
    saveAsked_ = true;
    return savePath_;
  }
  void ShowModal(TForm& dialog) override { dialog.ModalResult = TModalResult::Cancel; }
  void ShowHelpContents() override {}
  void SetWaitCursor(bool) override {}
  void CloseMainWindow() override {}
  void ShowErrorReport(const std::string& text, const std::string&) override {
    std::cerr << TerminalText(text) << "\n";
    failed_ = true;
  }

 private:
  std::string savePath_;
  bool saveAsked_ = false;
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
  TMenuItem TSlideForm::*item;
  void (TSlideForm::*handler)();
};
constexpr Operation kOperations[] = {
    {"--rotate", &TSlideForm::Rotate90, &TSlideForm::Rotate90Click},
    {"--sepia", &TSlideForm::Sepia, &TSlideForm::SepiaClick},
    {"--negative", &TSlideForm::NegaPoji, &TSlideForm::NegaPojiClick},
    {"--emboss", &TSlideForm::Enbos, &TSlideForm::EnbosClick},
};

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  std::vector<OptionDef> defs = {{"-o", true}, {"--panel", true}, {"--enlarge", false}, {"--user-id", true}};
  for (const Operation& op : kOperations) defs.push_back({op.option, false});
  const ParsedArgs p = ParseArgs(args, defs);
  if (p.help) {
    std::cout << kRenderUsage;
    return kExitOk;
  }
  if (p.positional.size() != 1) throw UsageError("render takes one IN");
  const std::optional<std::string> out = p.Value("-o");
  if (!out || out->empty()) throw UsageError("render needs -o OUT");
  int panelWidth = 800, panelHeight = 600;
  if (const auto panel = p.Value("--panel"); panel && !ParsePanel(*panel, panelWidth, panelHeight))
    throw UsageError("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768");
  const std::optional<std::string> userId = p.Value("--user-id");

  // Absolute paths, because the slide list's folder (and with it the
  // process's) is the private work folder below.
  const std::string in = AbsolutePath(p.positional[0]);
  const std::string savePath = AbsolutePath(*out);

  CurrentDirGuard cwd;
  PrivateWorkDir work;
  HeadlessToolkit ui(savePath);
  TSlideForm form(ui);
  form.Initialize(true, userId.value_or(""), work.Path(), userId.has_value());
  form.Panel1.Width = panelWidth;
  form.Panel1.Height = panelHeight;
  form.SizeJust.Checked = p.Has("--enlarge");
  // The list's first read then lists an empty folder instead of the caller's.
  form.FileListBox1.SetDirectory(work.Path());
  form.FileListBox1.Clear();
  form.FileListBox1.Add(EntryPrefix(0) + in);
  form.FileListBox1.SetItemIndex(0);

  form.FileListBox1Change();
  if (ui.Failed()) return kExitBadInput;
  if (!form.Image1.HasPicture()) {
    const std::string ext = UpperFileExt(in);
    if ((ext == ".BMR" || ext == ".JMR") && !userId)
      std::cerr << "mivrel-tool render: " << p.positional[0] << ": an enciphered picture needs --user-id\n";
    else
      std::cerr << "mivrel-tool render: " << p.positional[0]
                << ": the viewer shows only .jpg, .jpeg and .bmp files (and .bmr, .jmr with a user ID)\n";
    return kExitBadInput;
  }
  std::cout << "source " << form.sb.Panels[1].Text << "\n";
  std::cout << "fitted (" << form.Image1.Width << " x " << form.Image1.Height << ")\n";

  for (const auto& [name, value] : p.options) {
    for (const Operation& op : kOperations) {
      if (name != op.option) continue;
      const TMenuItem& item = form.*op.item;
      if (!item.Enabled) {
        std::cerr << "mivrel-tool render: " << name << ": the pop-up item \"" << item.Caption
                  << "\" is disabled at this point (sepia once per picture, nothing colour after emboss)\n";
        return kExitBadInput;
      }
      (form.*op.handler)();
    }
  }

  form.SaveClick();
  if (ui.Failed()) return kExitBadInput;
  const std::string written = SavedFilePath(*out);
  const Bitmap& picture = form.Image1.Picture();
  std::cout << "saved " << written << " (" << picture.Width() << " x " << picture.Height() << ")\n";
  return kExitOk;
}

}  // namespace mivrel::tool
