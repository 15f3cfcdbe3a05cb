#include "app/SlideForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "base/Clock.h"
#include "base/Errors.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"

namespace mivrel {

namespace {
TMenuItem Item(const char* name, const char* caption) {
  TMenuItem m;
  m.Name = name;
  m.Caption = caption;
  return m;
}
}  // namespace

TSlideForm::TSlideForm(IToolkit& ui) : Ui(ui), DirectoryListBox1(FileListBox1) {
  LayOutMenus();
  sb.Panels = {{"", 300}, {"", 50}};
  Timer1.OnTimer = [this] { Timer1Timer(); };
  FileListBox1.OnChange = [this] { FileListBox1Change(); };
  // The list's reads wait on storage beside the GUI thread; the wait shows
  // the busy pointer while a long one lasts.
  FileListBox1.RunWork = [this](const std::function<void()>& work) {
    return Ui.RunWhileResponsive(work, MakeCancelToken());
  };
  FileListBox1.Presorted = [this] { return DecodeAhead.FolderListingAhead(); };
  DirectoryListBox1.OnChange = [this] { FileListBox1Change(); };
  MillisecondsOfDay = MillisecondsSinceMidnightUtc;
}

void TSlideForm::LayOutMenus() {
  MainMenu1 = Item("MainMenu1", "");
  File1 = Item("File1", "ファイル");
  DirSet = Item("DirSet", "フォルダーの指定");
  ListRead = Item("ListRead", "リストファイルの読込み");
  N1 = Item("N1", "-");
  Close1 = Item("Close1", "スライドショーの終了");
  Option1 = Item("Option1", "オプション");
  Mivrel1 = Item("Mivrel1", "暗号化されたファイルを表示");
  TimeSet1 = Item("TimeSet1", "時間間隔の設定");
  Manual = Item("Manual", "画面切換えを手動にする");
  SizeJust = Item("SizeJust", "画面のサイズに合わせる");
  RandumDsp = Item("RandumDsp", "ランダムに画像を表示");
  Help1 = Item("Help1", "ヘルプ");
  MivrelSlideShow1 = Item("MivrelSlideShow1", "Mivrel ZededUzuv の使い方");
  PopupMenu1 = Item("PopupMenu1", "");
  Rotate90 = Item("Rotate90", "画像を右回りに９０度回転");
  Sepia = Item("Sepia", "画像をセピア色に変更");
  NegaPoji = Item("NegaPoji", "画像をネガポジ反転");
  Enbos = Item("Enbos", "画像をエンボス加工");
  N2 = Item("N2", "-");
  Save = Item("Save", "現在の画像を保存");

  MainMenu1.Items = {&File1, &Option1, &Help1};
  File1.Items = {&DirSet, &ListRead, &N1, &Close1};
  Option1.Items = {&Mivrel1, &TimeSet1, &Manual, &SizeJust, &RandumDsp};
  Help1.Items = {&MivrelSlideShow1};
  PopupMenu1.Items = {&Rotate90, &Sepia, &NegaPoji, &Enbos, &N2, &Save};
  for (TMenuItem* m : PopupMenu1.Items)
    if (!m->IsSeparator()) m->Enabled = false;

  DirSet.OnClick = [this] { DirSetClick(); };
  ListRead.OnClick = [this] { ListReadClick(); };
  Close1.OnClick = [this] { Close1Click(); };
  Mivrel1.OnClick = [this] { Mivrel1Click(); };
  TimeSet1.OnClick = [this] { TimeSet1Click(); };
  Manual.OnClick = [this] { ManualClick(); };
  SizeJust.OnClick = [this] { SizeJustClick(); };
  RandumDsp.OnClick = [this] { RandumDspClick(); };
  MivrelSlideShow1.OnClick = [this] { MivrelSlideShow1Click(); };
  Rotate90.OnClick = [this] { Rotate90Click(); };
  Sepia.OnClick = [this] { SepiaClick(); };
  NegaPoji.OnClick = [this] { NegaPojiClick(); };
  Enbos.OnClick = [this] { EnbosClick(); };
  Save.OnClick = [this] { SaveClick(); };
}

std::vector<TMenuItem*> TSlideForm::AllMenuItems() {
  std::vector<TMenuItem*> out;
  for (TMenuItem* top : {&MainMenu1, &PopupMenu1})
    for (TMenuItem* m : top->Items) {
      out.push_back(m);
      for (TMenuItem* sub : m->Items) out.push_back(sub);
    }
  return out;
}

MsgResult TSlideForm::MivrelMessage(MsgId id, const std::string& text, MsgButtons buttons) {
  return Ui.Ask(id, text, "Mivrel", buttons, MsgIcon::None);
}

std::string TSlideForm::WorkPath(const std::string& name) const { return JoinPath(WorkDir, name); }

namespace {
// How long the exit waits for the temporary image files' deletion: far
// longer than two unlinks take on any storage that answers, and short
// enough that the viewer still ends within 100 ms of Esc. A work folder
// that stalls longer keeps them for a later run's sweeps: the exit never
// waits on storage beyond this.
constexpr std::chrono::milliseconds kExitDeletionDeadline{50};

// Where the temporary image files go: the current directory when a probe
// file can be made there, else a private folder of our own.
struct WorkFolder {
  std::string dir, fallback;
  std::string unclosedProbe;  // a probe whose close failed
};

WorkFolder FindWorkFolder() {
  // The probe takes a name that is not taken yet, so that no file of the
  // user's is touched.
  const std::string cwd = GetCurrentDir();
  int fd = -1;
  std::string probe;
  for (int n = 0; n < 100 && fd < 0 && !cwd.empty(); ++n) {
    probe = JoinPath(cwd, n == 0 ? "dummy" : "dummy" + std::to_string(n));
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  WorkFolder out;
  if (fd < 0) {
    // A private folder of our own stands in for the drive root.
    out.fallback = MakePrivateTempDir("mivrel-");
    out.dir = out.fallback.empty() ? "/tmp" : out.fallback;
    return out;
  }
  out.dir = GetCurrentDir();
  const bool closed = ::close(fd) == 0;
  DeleteFile(probe);
  if (!closed) out.unclosedProbe = probe;
  return out;
}
}  // namespace

void TSlideForm::FormCreate() {
  ListMode = false;
  EncryptMode = false;
  Mivrel1.Checked = false;
  UserID.clear();
  TempClean = true;
  // The probe may block on storage: it runs beside the GUI thread.
  const std::optional<WorkFolder> found = RunResponsive(Ui, FindWorkFolder);
  if (!found) return;  // the program is closing
  WorkDir = found->dir;
  fallbackWorkDir_ = found->fallback;
  if (!found->unclosedProbe.empty()) throw EInOutError("ファイル " + found->unclosedProbe + " を閉じられません");
}

void TSlideForm::FormDestroy() {
  if (WorkDir.empty()) return;  // closed before the work folder was found
  // Both temporary image files whatever the temp-clean flag says, and our
  // own fallback folder once it is empty, on the pool: a stuck folder holds
  // up the exit for the deadline at most.
  const std::shared_ptr<BackgroundTask> deletion = BackgroundTask::StartForeground(
      [workDir = WorkDir, fallback = fallbackWorkDir_] {
        DeleteTempImageFiles(workDir);
        if (!fallback.empty()) ::rmdir(fallback.c_str());
      },
      MakeCancelToken());
  if (deletion->WaitFor(kExitDeletionDeadline)) TempClean = true;
}

void TSlideForm::Close1Click() { Ui.CloseMainWindow(); }

void TSlideForm::FormKeyPress(char key) {
  if (key == 27) Ui.CloseMainWindow();
  SpaceKeyPress(key);
}

void TSlideForm::MivrelSlideShow1Click() { Ui.ShowHelpContents(); }

void TSlideForm::Initialize(bool listMode, const std::string& userId, const std::string& workDir,
                            bool encryptMode) {
  ListMode = listMode;
  UserID = userId;
  EncryptMode = encryptMode;
  Mivrel1.Checked = encryptMode;
  WorkDir = workDir;
}

}  // namespace mivrel
