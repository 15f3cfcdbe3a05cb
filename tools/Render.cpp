// render: one picture through a real TSlideForm, so that the file written is
// what the window would hold after the same operations, and the same rules
// decide what may follow what.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "imageops/Save.h"
#include "base/Errors.h"
#include "io/Descriptors.h"
#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"
#include "protect/SlideListEntry.h"
#include "tools/Messages.h"
#include "tools/Tool.h"
#include "tools/WorkFolder.h"

namespace mivrel::tool {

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

// The folder list changes the process's folder; the caller's comes back
// before OUT is written, so that /proc/self/cwd in OUT is the folder the
// tool was started in. Held open, it is that folder even if it was renamed
// or removed meanwhile.
class CurrentDirGuard {
 public:
  CurrentDirGuard() : saved_(OpenAtRetrying(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~CurrentDirGuard() { Restore(); }
  void Restore() const {
    if (saved_) (void)fchdir(saved_.Get());
  }

 private:
  UniqueFd saved_;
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

std::vector<OptionDef> RenderOptions() {
  std::vector<OptionDef> defs = {{"output", 'o', true},  {"format", 'F', true},  {"panel", 'p', true},
                                 {"enlarge", 'e', false}, {"user-id", 'u', true}, {"user-id-file", 'U', true}};
  for (const Operation& op : kOperations) defs.push_back({op.option, op.shortName, false});
  return defs;
}

// OUT's format: --format, else OUT's extension, else BMP for standard
// output and for a device or FIFO. Any other name is refused, since the
// command line is where the user says what OUT is.
SaveFormat OutputFormat(const std::optional<std::string>& format, const std::string& out) {
  if (format) {
    if (*format == "bmp") return SaveFormat::Bmp;
    if (*format == "jpeg" || *format == "jpg") return SaveFormat::Jpeg;
    throw UsageError(Tr("--format takes bmp or jpeg"));
  }
  const std::string ext = out == kStreamName ? "" : UpperFileExt(out);
  if (ext == ".BMP") return SaveFormat::Bmp;
  if (ext == ".JPG" || ext == ".JPEG") return SaveFormat::Jpeg;
  if (out == kStreamName) return SaveFormat::Bmp;
  try {
    const OutputTarget target = ResolveOutputTarget(out);
    if (target.kind == OutputTarget::Kind::File || target.kind == OutputTarget::Kind::Missing)
      throw UsageError(Fill(Tr("cannot tell the format of '%s': end it in .bmp, .jpg or .jpeg, or give --format bmp"
                               " or --format jpeg"),
                            {out}));
  } catch (const EFCreateError&) {
    // Refused by the output rules: the write says why in their words.
  }
  return SaveFormat::Bmp;
}

// Whether OUT leads, by the output rules, to what standard output is
// (/dev/stdout, /proc/self/fd/1, or the very file or terminal it was sent
// to): then it gets the picture alone, as "-" does, and no report lines.
bool NamesStandardOutput(const std::string& out) {
  struct stat standard, st;
  if (fstat(STDOUT_FILENO, &standard) != 0) return false;
  try {
    const OutputTarget target = ResolveOutputTarget(out);
    switch (target.kind) {
      case OutputTarget::Kind::Missing: return false;
      case OutputTarget::Kind::Descriptor:
        if (fstat(target.descriptor, &st) != 0) return false;
        break;
      default:
        if (fstatat(target.where.folder.Get(), target.where.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
  } catch (const EFCreateError&) {
    return false;  // refused: the write says why
  }
  return st.st_dev == standard.st_dev && st.st_ino == standard.st_ino;
}

// One render, as the command line gave it.
struct RenderJob {
  std::string inName;  // as given, for messages
  std::string in;      // absolute: the slide list's folder is the work folder
  std::string out;
  std::string savePath;  // OUT, absolute
  bool toStdout = false;
  SaveFormat format = SaveFormat::Bmp;
  int panelWidth = 800, panelHeight = 600;
  bool enlarge = false;
  std::optional<std::string> userId;
};

RenderJob RenderJobFrom(const ParsedArgs& p) {
  if (p.positional.size() != 1) throw UsageError(Tr("render takes one IN"));
  if (p.positional[0] == kStreamName)
    throw UsageError(Tr("render reads IN from a named file only, not from standard input"));
  const std::optional<std::string> out = p.Value("output");
  if (!out || out->empty()) throw UsageError(Tr("render needs -o OUT"));
  RenderJob job;
  job.inName = p.positional[0];
  job.out = *out;
  job.toStdout = *out == kStreamName || NamesStandardOutput(*out);
  job.format = OutputFormat(p.Value("format"), job.out);
  if (const auto panel = p.Value("panel"); panel && !ParsePanel(*panel, job.panelWidth, job.panelHeight))
    throw UsageError(Tr("--panel takes WIDTHxHEIGHT, each 1 to 32767, such as 1024x768"));
  job.enlarge = p.Has("enlarge");

  CheckReadableFile(job.inName);
  // The user ID is asked for only where the loader would need it.
  if (p.Has("user-id") || p.Has("user-id-file") || Enciphered(job.inName)) job.userId = UserIdFrom(p, false);
  if (job.userId) CheckUserId(*job.userId);
  job.in = AbsolutePath(job.inName);
  if (!job.toStdout) job.savePath = AbsolutePath(job.out);
  return job;
}

// The window as the command line sets it up, its folder list holding IN alone.
void PrepareForm(TSlideForm& form, const RenderJob& job, const std::string& workDir) {
  form.Initialize(true, job.userId.value_or(""), workDir, job.userId.has_value());
  form.Panel1.Width = job.panelWidth;
  form.Panel1.Height = job.panelHeight;
  form.SizeJust.Checked = job.enlarge;
  // The list's first read then lists an empty folder instead of the caller's.
  form.FileListBox1.SetDirectory(workDir);
  form.FileListBox1.Clear();
  form.FileListBox1.Add(EntryPrefix(0) + job.in);
  form.FileListBox1.SetItemIndex(0);
}

// The slide loader shows IN; what it could not do is said in the tool's words.
void LoadPicture(TSlideForm& form, const HeadlessToolkit& ui, const RenderJob& job, const std::string& workDir) {
  try {
    form.FileListBox1Change();
    StopIfInterrupted();
  } catch (const EFOpenError& e) {
    throw Failure(job.inName, Fill(Tr("cannot open: %s"), {ReadFailureReason(job.in, e.SystemError())}));
  } catch (const EFCreateError& e) {
    throw Failure(workDir, Fill(Tr("cannot write the deciphered picture: %s"),
                                {WriteFailureReason(workDir + "/x", e.SystemError())}));
  }
  if (ui.Failed()) {
    if (!ui.Undecodable()) throw Failure(job.inName, Fill(Tr("cannot open: %s"), {ReadFailureReason(job.in, 0)}));
    if (Enciphered(job.inName))
      throw Failure(job.inName, Tr("deciphers into no picture the viewer can show; the user ID is probably wrong"));
    throw Failure(job.inName, Tr("cannot decode: not a BMP or JPEG picture, or a damaged one"));
  }
  if (!form.Image1.HasPicture()) {
    if (Enciphered(job.inName) && !job.userId)
      throw Failure(job.inName, Tr("an enciphered picture needs --user-id or --user-id-file"));
    throw Failure(job.inName, Tr("the viewer shows only .jpg, .jpeg and .bmp files (and .bmr, .jmr with a user ID)"));
  }
}

// The pop-up menu's items in the order the options were given, under its rules.
void ApplyOperations(TSlideForm& form, const ParsedArgs& p) {
  for (const auto& [name, value] : p.options) {
    for (const Operation& op : kOperations) {
      if (name != op.option) continue;
      if (!(form.*op.item).Enabled)
        throw ToolError(Fill(Tr("--%s: the pop-up menu does not allow it here (sepia once per picture, nothing colour"
                                " after emboss)"),
                             {name}));
      (form.*op.handler)();
      StopIfInterrupted();
    }
  }
}

std::string SizeText(int width, int height) {
  return "(" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

// The picture on screen in OUT's format, written to OUT and nothing else,
// and the lines that say what was done; nothing but the picture for
// standard output.
void SavePicture(const TSlideForm& form, const RenderJob& job, const std::string& fitted) {
  const Bitmap& picture = form.Image1.Picture();
  const std::vector<uint8_t> bytes = EncodeForSave(picture, job.format);
  if (job.toStdout) {
    WriteStandardOutput(bytes.data(), bytes.size());
    return;
  }
  try {
    WriteFileAtomically(job.savePath, bytes.data(), bytes.size());
  } catch (const EFCreateError& e) {
    throw WriteFailure(job.out, e.SystemError(), job.savePath);
  }
  Print(fitted + Fill(Tr("saved %s %s\n"), {job.out, SizeText(picture.Width(), picture.Height())}));
}

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  const ParsedArgs p = ParseArgs(args, RenderOptions());
  if (AnsweredHelpOrVersion(p, kRenderUsage)) return kExitOk;
  const RenderJob job = RenderJobFrom(p);

  // OUT is written here, by name, after the form is done with the picture.
  CurrentDirGuard cwd;
  PrivateWorkDir work;
  HeadlessToolkit ui(std::string{});
  TSlideForm form(ui);
  PrepareForm(form, job, work.Path());
  LoadPicture(form, ui, job, work.Path());
  const std::string report = Fill(Tr("source %s\n"), {form.sb.Panels[1].Text}) +
                             Fill(Tr("fitted %s\n"), {SizeText(form.Image1.Width, form.Image1.Height)});
  ApplyOperations(form, p);
  cwd.Restore();
  SavePicture(form, job, report);
  return kExitOk;
}

}  // namespace mivrel::tool
