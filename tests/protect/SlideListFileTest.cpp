// Slide list files through the main window: reading in line order, each
// outcome in its case, and the user's file never written, nor anything else.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "app/ErrorDisplay.h"
#include "io/Paths.h"
#include "protect/SlideListFile.h"
#include "support/FormFixture.h"
#include "support/SecondUser.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

const char* kReadOnly = "スライドリストは書込みの出来ないメディアには置かないで下さい。";

Bytes Encipher(const std::string& plain, const std::string& key = "quzol") {
  Bytes out(plain.size());
  for (size_t k = 0; k < plain.size(); ++k)
    out[k] = static_cast<uint8_t>(static_cast<uint8_t>(plain[k]) ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  return out;
}

mode_t Permissions(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What tells a file that was never written from one rewritten with the
// same bytes: the same inode, and change and modification times.
struct Untouched {
  explicit Untouched(const std::string& path) : path_(path) { EXPECT_EQ(lstat(path.c_str(), &before_), 0); }
  void Expect() const {
    struct stat now;
    ASSERT_EQ(lstat(path_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before_.st_ino);
    EXPECT_EQ(now.st_ctim.tv_sec, before_.st_ctim.tv_sec);
    EXPECT_EQ(now.st_ctim.tv_nsec, before_.st_ctim.tv_nsec);
    EXPECT_EQ(now.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
  }
  std::string path_;
  struct stat before_;
};

class SlideListFileTest : public test::FormFixture {
 protected:
  test::TempDir lists;

  // Writes an enciphered slide list and starts the window (work dir `dir`).
  std::string Prepare(const std::string& plain, const std::string& name = "show.slt") {
    lists.Write(name, Encipher(plain));
    Start();
    return lists.File(name);
  }
  void Read(const std::string& path) {
    ui.openAnswers = {path};
    form->ListReadClick();
  }
  // The state every failed read leaves: no entries, list mode off, timer off.
  void ExpectNothingRead() {
    EXPECT_FALSE(form->ListMode);
    EXPECT_EQ(form->FileListBox1.Items(), Names{});
    EXPECT_FALSE(form->Timer1.Enabled());
  }
  // Nothing of ours beside the list file (temporary copies) or in the work folder.
  void ExpectNoStrayFiles(const Names& names = {"show.slt"}) {
    EXPECT_EQ(test::FolderNames(lists.Path()), names);
    EXPECT_FALSE(std::filesystem::exists(form->WorkPath("MivrelTmp")));
  }
};

TEST_F(SlideListFileTest, TheShowFollowsTheLinesAndTheFileStaysAsItWas) {
  lists.Write("z.bmp", test::MakeFlatBmp24(2, 2, 0xFF0000));
  lists.Write("a.bmp", test::MakeFlatBmp24(3, 3, 0x00FF00));
  // The header looks like a path; line 2 would sort after line 3; CP932 text,
  // a lone CR, a trailing empty line and text after 0x1A.
  const std::string plain = lists.File("a.bmp") + "\r\n" + lists.File("z.bmp") + "\r\n" + lists.File("a.bmp") +
                            "\n/\x95\x5C\x8E\xA6/p\r.jpg\r\n\r\n\x1A" + "/after/eof.jpg\r\n";
  const std::string path = Prepare(plain);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const Bytes before = test::ReadFile(path);
  const Untouched untouched(path);
  const int waits = ui.waits;
  Read(path);
  EXPECT_EQ(ui.waits, waits + 2) << "the folder's first read and the list's read run in the responsive wait";
  untouched.Expect();

  ASSERT_EQ(ui.openDialogs.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].title, "スライドリストの指定");
  ASSERT_EQ(ui.openDialogs[0].filters.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].filters[0].description, "ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ");
  EXPECT_EQ(ui.openDialogs[0].filters[0].masks, "*.slt");
  EXPECT_FALSE(ui.openDialogs[0].picturePreview);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), (Names{"00000" + lists.File("z.bmp"), "00001" + lists.File("a.bmp"),
                                               "00002/\x95\x5C\x8E\xA6/p.jpg", "00003"}));
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  EXPECT_TRUE(form->Timer1.Enabled());
  EXPECT_TRUE(ui.boxes.empty());
  // Never written: the same file, bytes and mode.
  EXPECT_EQ(test::ReadFile(path), before);
  EXPECT_EQ(Permissions(path), 0640u);
  ExpectNoStrayFiles({"a.bmp", "show.slt", "z.bmp"});

  Tick();  // the show starts with the first line
  EXPECT_EQ(form->sb.Panels[0].Text, lists.File("z.bmp"));
  Tick();
  EXPECT_EQ(form->sb.Panels[0].Text, lists.File("a.bmp"));
}

TEST_F(SlideListFileTest, HeaderOnlyOrEmptyFilesGiveNoEntries) {
  for (const std::string plain : {"", "header only", "header\r\n"}) {
    const std::string path = Prepare(plain);
    Read(path);
    EXPECT_TRUE(form->ListMode) << plain;
    EXPECT_EQ(form->FileListBox1.Count(), 0) << plain;
    EXPECT_TRUE(form->Timer1.Enabled()) << plain;
    EXPECT_EQ(test::ReadFile(path), Encipher(plain));
  }
}

TEST_F(SlideListFileTest, AFileThatWasNeverEncipheredIsLeftUnchanged) {
  const std::string plain = "header\r\n/pics/a.jpg\r\n";
  lists.Write("plain.slt", plain);
  Start();
  Read(lists.File("plain.slt"));
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(test::ReadFile(lists.File("plain.slt")), Bytes(plain.begin(), plain.end()));
  ExpectNoStrayFiles({"plain.slt"});
}

TEST_F(SlideListFileTest, CancellingKeepsTheListAndRestartsTheTimerUnlessManual) {
  Start();
  form->FileListBox1.Clear();
  form->FileListBox1.Add("00000/x.jpg");
  form->ListMode = true;
  form->ListReadClick();
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), Names{"00000/x.jpg"});
  EXPECT_TRUE(form->Timer1.Enabled());
  form->ManualClick();
  form->ListReadClick();
  EXPECT_FALSE(form->Timer1.Enabled());
  // Manual mode also keeps the timer off after a successful read.
  const std::string path = lists.File("m.slt");
  lists.Write("m.slt", Encipher("h\n/a.jpg"));
  Read(path);
  EXPECT_TRUE(form->ListMode);
  EXPECT_FALSE(form->Timer1.Enabled());
}

TEST_F(SlideListFileTest, UnwritableFolderOrWriteProtectedFile) {
  struct Case {
    const char* name;
    bool protectFolder;
  } cases[] = {{"write-protected file", false}, {"folder that cannot be written", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = "h\r\n/pics/a.jpg\r\n";
    const std::string path = Prepare(plain);
    ASSERT_EQ(chmod(c.protectFolder ? lists.Path().c_str() : path.c_str(), c.protectFolder ? 0555 : 0444), 0);
    Read(path);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, kReadOnly);
    EXPECT_EQ(ui.boxes[0].caption, "Mivrel");
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::None);
    ExpectNothingRead();
    EXPECT_EQ(test::ReadFile(path), Encipher(plain));  // still enciphered
    ExpectNoStrayFiles();
    ASSERT_EQ(chmod(lists.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ui.boxes.clear();
  }
}

// Nothing is written, so no write can fail: no file may grow by a byte.
TEST_F(SlideListFileTest, AFullDiskIsNoObstacle) {
  std::string plain = "header\r\n";
  while (plain.size() < 20000) plain += "/pictures/of/the/show/" + std::to_string(plain.size()) + ".jpg\r\n";
  const std::string path = Prepare(plain);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  Read(path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Count(), static_cast<int>(SlideListLines(plain).size()));
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));
  ExpectNoStrayFiles();
}

// Another user watching the list's folder or the work folder sees the list
// opened and read, and nothing made, written, renamed or removed.
TEST_F(SlideListFileTest, AWatcherSeesNothingWritten) {
  const std::string plain = "h\r\n/pics/secret-a.jpg\r\n/pics/secret-b.jpg\r\n";
  const std::string path = Prepare(plain);
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  const uint32_t changes = IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
  for (const std::string& folder : {lists.Path(), dir.Path()})
    ASSERT_GE(inotify_add_watch(watcher, folder.c_str(), changes | IN_OPEN), 0);
  Read(path);
  EXPECT_EQ(form->FileListBox1.Count(), 2);
  alignas(inotify_event) char buffer[65536];
  bool opened = false;
  for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      const std::string name = e->len ? e->name : "";
      EXPECT_EQ(e->mask & changes, 0u) << name << " mask " << std::hex << e->mask;
      opened = opened || (name == "show.slt" && (e->mask & IN_OPEN));
      at += sizeof(inotify_event) + e->len;
    }
  }
  close(watcher);
  EXPECT_TRUE(opened) << "the watch saw the read";
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));
}

// A read that fails part way, as a medium's read error: the transform's
// failure, without a message.
TEST_F(SlideListFileTest, AReadErrorTakesNothing) {
  Start();
  // A regular file whose first read fails with EIO.
  Read("/proc/self/mem");
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.errorReports.empty());
  ExpectNothingRead();
}

// A list of a size no list has (a sparse file of a terabyte, chosen by
// mistake or planted) is a read error too: nothing taken, no message, and
// no memory asked for it (asking threw, or on a system that overcommits,
// zeroed it and took the machine's memory).
TEST_F(SlideListFileTest, AListTooBigToBeOneTakesNothing) {
  Start();
  const std::string path = lists.File("huge.slt");
  test::WriteFile(path, Encipher("h\n/a.jpg\n"));
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 40), 0);
  Read(path);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.errorReports.empty());
  ExpectNothingRead();
}

// The program closing while the read is stuck: nothing more is done.
TEST_F(SlideListFileTest, ClosingDuringTheReadTakesNothing) {
  const std::string path = Prepare("h\n/a.jpg\n");
  ui.closeAtWait = ui.waits + 1;
  Read(path);
  EXPECT_EQ(form->FileListBox1.Count(), 0);
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(test::ReadFile(path), Encipher("h\n/a.jpg\n"));
}

// A slide list chosen through a link is read where the link leads; a link
// that another user planted in a shared folder (such as /tmp) is one the
// rewrite in place would refuse, so the list is refused as one on a medium
// that cannot be written, and nothing is written through it.
TEST_F(SlideListFileTest, LinksAreFollowedUnlessPlantedInASharedFolder) {
  const std::string plain = "h\r\n/a.jpg\r\n";
  const std::string path = Prepare(plain);
  test::TempDir shared;
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  const std::string ours = shared.File("ours.slt");
  const std::string planted = shared.File("planted.slt");
  ASSERT_EQ(symlink(path.c_str(), ours.c_str()), 0);
  ASSERT_EQ(symlink(path.c_str(), planted.c_str()), 0);
  if (geteuid() != 0 || lchown(planted.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "needs root to give the link another owner";

  Read(ours);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), Names{"00000/a.jpg"});
  EXPECT_TRUE(std::filesystem::is_symlink(ours));
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));

  Read(planted);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, kReadOnly);
  ExpectNothingRead();
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));
  ExpectNoStrayFiles();
}

// Someone else's slide list in a shared folder is one the rewrite in place
// would refuse, whatever the folder would let us do: refused as one on a
// medium that cannot be written, their file as it was.
TEST_F(SlideListFileTest, AnotherUsersListInASharedFolderIsRefused) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string plain = "h\r\n/a.jpg\r\n";
  test::TempDir shared;
  test::OpenTheWayTo(shared.Path());
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
  const std::string theirs = shared.File("theirs.slt");
  const Bytes enciphered = Encipher(plain);
  const std::string octal = [&] {
    std::string out;
    for (uint8_t b : enciphered) out += "\\" + std::to_string(b >> 6) + std::to_string((b >> 3) & 7) + std::to_string(b & 7);
    return out;
  }();
  ASSERT_EQ(test::RunAsSecondUser("printf '" + octal + "' > " + test::Quoted(theirs) + " && chmod 666 " +
                                  test::Quoted(theirs)),
            0);
  ASSERT_EQ(test::ReadFile(theirs), enciphered);
  Start();
  Read(theirs);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, kReadOnly);
  ExpectNothingRead();
  EXPECT_EQ(test::ReadFile(theirs), enciphered);
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, test::kSecondUser);
  EXPECT_EQ(test::FolderNames(shared.Path()), Names{"theirs.slt"});
  EXPECT_FALSE(std::filesystem::exists(form->WorkPath("MivrelTmp")));
}

TEST_F(SlideListFileTest, AFileThatCannotBeOpenedAndTheOldScratchName) {
  Start();
  TErrorDisplay display(ui);
  form->FileListBox1.Clear();
  form->FileListBox1.Add("00000/x.jpg");
  const std::string missing = lists.File("missing.slt");
  ui.openAnswers = {missing};
  EXPECT_FALSE(display.Run([&] { form->ListReadClick(); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], ErrorDisplayText("ファイル " + missing + " は開けません"));
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Count(), 0);
  EXPECT_FALSE(form->Timer1.Enabled());

  // A link planted in the work folder at the old scratch name is never
  // written through: there is no scratch file.
  const std::string plain = "h\n/a.jpg\n";
  lists.Write("show.slt", Encipher(plain));
  dir.Write("victim", "keep");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), form->WorkPath("MivrelTmp").c_str()), 0);
  ui.openAnswers = {lists.File("show.slt")};
  form->ListReadClick();
  EXPECT_EQ(form->FileListBox1.Items(), Names{"00000/a.jpg"});
  EXPECT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(test::ReadFile(dir.File("victim")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::is_symlink(form->WorkPath("MivrelTmp")));
  EXPECT_EQ(test::ReadFile(lists.File("show.slt")), Encipher(plain));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SlideListFileTest, MoreThanOneHundredThousandLinesKeepTheirOrder) {
  std::string plain = "header\n";
  const size_t lines = 100003;
  for (size_t i = 0; i < lines; ++i) plain += "/p/" + std::to_string(lines - i) + ".jpg\n";
  const std::string path = Prepare(plain);
  Read(path);
  ASSERT_EQ(form->FileListBox1.Count(), static_cast<int>(lines));
  for (size_t i : {size_t{0}, size_t{99999}, size_t{100000}, size_t{100002}}) {
    const std::string& entry = form->FileListBox1.Item(static_cast<int>(i));
    EXPECT_EQ(SlidePathFromEntry(entry), "/p/" + std::to_string(lines - i) + ".jpg") << i;
  }
  EXPECT_EQ(form->FileListBox1.Item(100000), "W6100000/p/3.jpg");
}

}  // namespace
}  // namespace mivrel
