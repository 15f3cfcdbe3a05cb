// Slide list files through the main window: reading in line order, and the
// user's file kept intact whatever goes wrong while it is rewritten.
#include <gtest/gtest.h>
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
  Read(path);

  ASSERT_EQ(ui.openDialogs.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].title, "スライドリストの指定");
  ASSERT_EQ(ui.openDialogs[0].filters.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].filters[0].description, "ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ");
  EXPECT_EQ(ui.openDialogs[0].filters[0].masks, "*.slt");
  EXPECT_FALSE(ui.openDialogs[0].picturePreview);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(),
            (Names{"00000" + lists.File("z.bmp"), "00001" + lists.File("a.bmp"), "00002/表示/p.jpg", "00003"}));
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  EXPECT_TRUE(form->Timer1.Enabled());
  EXPECT_TRUE(ui.boxes.empty());
  // Deciphered and enciphered again: a new file with the same bytes and mode.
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

TEST_F(SlideListFileTest, AFileThatWasNeverEncipheredIsWrittenBackUnchanged) {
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

TEST_F(SlideListFileTest, AFullDiskLeavesTheFileAloneWithoutAMessage) {
  std::string plain = "header\r\n";
  while (plain.size() < 20000) plain += "/pictures/of/the/show/" + std::to_string(plain.size()) + ".jpg\r\n";
  const std::string path = Prepare(plain);
  // The scratch file's writes come up short past this size, as on a full disk.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Read(path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(ui.boxes.empty());
  ExpectNothingRead();
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));
  ExpectNoStrayFiles();
}

TEST_F(SlideListFileTest, AFailingRenameNeverCostsTheFile) {
  struct Case {
    const char* name;
    int error;
    bool message;
  } cases[] = {{"an I/O error", EIO, false}, {"no space", ENOSPC, false}, {"refused", EACCES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = "h\n/a.jpg\n/b.jpg\n";
    const std::string path = Prepare(plain);
    int calls = 0;
    form->SlideListRename = [&](const char*, const char*) {
      ++calls;
      errno = c.error;
      return -1;
    };
    Read(path);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ui.boxes.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(ui.boxes[0].text, kReadOnly);
    }
    ExpectNothingRead();
    EXPECT_EQ(test::ReadFile(path), Encipher(plain));
    ExpectNoStrayFiles();
    ui.boxes.clear();
  }
}

TEST_F(SlideListFileTest, AcrossFilesystemsTheCopyIsMadeBesideTheFile) {
  const std::string plain = "h\r\n/a.jpg\r\n/b.jpg\r\n";
  {  // the direct rename refused as between two filesystems: a copy is renamed instead
    const std::string path = Prepare(plain);
    std::vector<std::pair<std::string, std::string>> renames;
    form->SlideListRename = [&](const char* from, const char* to) {
      renames.emplace_back(from, to);
      if (renames.size() % 2 == 1) {
        errno = EXDEV;
        return -1;
      }
      return std::rename(from, to);
    };
    Read(path);
    EXPECT_TRUE(form->ListMode);
    EXPECT_EQ(form->FileListBox1.Count(), 2);
    ASSERT_EQ(renames.size(), 4u);  // two rounds of: refused, then the copy
    EXPECT_EQ(renames[0].first, form->WorkPath("MivrelTmp"));
    EXPECT_EQ(ExtractFileDir(renames[1].first), lists.Path());
    EXPECT_EQ(renames[1].second, path);
    EXPECT_EQ(test::ReadFile(path), Encipher(plain));
    ExpectNoStrayFiles();
  }
  {  // and the copy's rename failing too: the file is untouched, the copy removed
    const std::string path = Prepare(plain);
    form->SlideListRename = [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    };
    Read(path);
    ExpectNothingRead();
    EXPECT_EQ(test::ReadFile(path), Encipher(plain));
    ExpectNoStrayFiles();
  }
}

TEST_F(SlideListFileTest, AWorkFolderOnAnotherFilesystem) {
  const char* shm = "/dev/shm";
  struct stat a, b;
  if (stat(shm, &a) != 0 || stat(lists.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second filesystem at " << shm;
  const std::string plain = "h\n/a.jpg\n";
  const std::string path = Prepare(plain);
  char pattern[] = "/dev/shm/mivrel-work-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  form->WorkDir = pattern;
  Read(path);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), Names{"00000/a.jpg"});
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));
  ExpectNoStrayFiles();
  std::filesystem::remove_all(pattern);
}

TEST_F(SlideListFileTest, ReEncipheringThatFailsLeavesThePlainFileAndTheShowGoesOn) {
  const std::string plain = "h\n/a.jpg\n";
  const std::string path = Prepare(plain);
  int calls = 0;
  form->SlideListRename = [&](const char* from, const char* to) {
    if (++calls == 1) return std::rename(from, to);
    errno = EACCES;
    return -1;
  };
  Read(path);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, kReadOnly);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), Names{"00000/a.jpg"});
  EXPECT_TRUE(form->Timer1.Enabled());
  EXPECT_EQ(test::ReadFile(path), Bytes(plain.begin(), plain.end()));  // whole, deciphered
  ExpectNoStrayFiles();
}

// A slide list chosen through a link is replaced where the link leads, and
// the link stays; but a link that another user planted in a shared folder
// (such as /tmp) is never written through, so nobody can make the viewer
// rewrite one of the user's own files.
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

  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { Read(planted); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_NE(ui.errorReports[0].find(planted), std::string::npos) << ui.errorReports[0];
  EXPECT_EQ(form->FileListBox1.Count(), 0);
  EXPECT_EQ(test::ReadFile(path), Encipher(plain));  // never deciphered in place
  ExpectNoStrayFiles();
}

// Someone else's slide list in a shared folder is never replaced by ours,
// whatever the folder would let us do: refused before anything is written.
TEST_F(SlideListFileTest, AnotherUsersListInASharedFolderIsNotReplaced) {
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
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { Read(theirs); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0],
            ErrorDisplayText("ファイル " + theirs + " は他のユーザーが共有フォルダーに置いたファイルなので、置き換えません"));
  EXPECT_EQ(form->FileListBox1.Count(), 0);
  EXPECT_EQ(test::ReadFile(theirs), enciphered);
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, test::kSecondUser);
  EXPECT_EQ(test::FolderNames(shared.Path()), Names{"theirs.slt"});
  EXPECT_FALSE(std::filesystem::exists(form->WorkPath("MivrelTmp")));
}

TEST_F(SlideListFileTest, FilesThatCannotBeOpenedOrCreated) {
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

  // A link at the scratch name is a create error; nothing is written through it.
  const std::string plain = "h\n/a.jpg\n";
  lists.Write("show.slt", Encipher(plain));
  dir.Write("victim", "keep");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), form->WorkPath("MivrelTmp").c_str()), 0);
  ui.openAnswers = {lists.File("show.slt")};
  EXPECT_FALSE(display.Run([&] { form->ListReadClick(); }));
  ASSERT_EQ(ui.errorReports.size(), 2u);
  EXPECT_EQ(ui.errorReports[1], ErrorDisplayText("ファイル " + form->WorkPath("MivrelTmp") + " を作成できません"));
  EXPECT_EQ(test::ReadFile(dir.File("victim")), (Bytes{'k', 'e', 'e', 'p'}));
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
