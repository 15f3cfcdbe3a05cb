// The output rules against a second local user who plants links, FIFOs and
// files where we write: each refused with the file unchanged and no byte
// delivered, while our own links and FIFOs are written through. The writer
// is this test, as root, which the kernel's rules would let through anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/Errors.h"
#include "io/OutputFile.h"
#include "support/SecondUser.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using Why = EFCreateError::Why;
using Names = std::vector<std::string>;

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'d', 'e', 'c', 'i', 'p', 'h', 'e', 'r', 'e', 'd'};

struct Stat {
  explicit Stat(const std::string& path) { ok = lstat(path.c_str(), &st) == 0; }
  bool ok;
  struct stat st {};
};

// A folder the second user can reach, holding the victim's folder (ours:
// home/precious.txt and home/dir/precious.txt), a shared folder like /tmp
// (sticky, 1777) and a folder shared with the second user's group (1770).
struct Scene {
  Scene() {
    test::OpenTheWayTo(base.Path());
    chmod(base.Path().c_str(), 0755);
    mkdir(Home().c_str(), 0755);
    mkdir(Home("dir").c_str(), 0755);
    test::WriteFile(Home("precious.txt"), kOld);
    test::WriteFile(Home("dir/precious.txt"), kOld);
    mkdir(Shared().c_str(), 0777);
    chmod(Shared().c_str(), 01777);
    mkdir(Group().c_str(), 0770);
    chown(Group().c_str(), 0, test::kSecondUser);
    chmod(Group().c_str(), 01770);
  }
  ~Scene() { test::StopProcess(reader); }
  std::string Home(const std::string& name = {}) const { return base.File(name.empty() ? "home" : "home/" + name); }
  std::string Shared(const std::string& name = {}) const {
    return base.File(name.empty() ? "shared" : "shared/" + name);
  }
  std::string Group(const std::string& name = {}) const { return base.File(name.empty() ? "group" : "group/" + name); }
  // The second user's command, with its paths quoted.
  void Plant(const std::string& command) const { ASSERT_EQ(test::RunAsSecondUser(command), 0) << command; }
  // A reader of `fifo` as the second user, copying what it gets to `into`,
  // waiting for a writer.
  void Read(const std::string& fifo, const std::string& into) {
    reader = test::StartAsSecondUser("exec cat " + test::Quoted(fifo) + " > " + test::Quoted(into));
    ASSERT_TRUE(test::WaitUntilWaitingOnFifo(reader)) << "the reader never opened " << fifo;
  }
  void HomeIsUntouched() const {
    EXPECT_EQ(test::ReadFile(Home("precious.txt")), kOld);
    EXPECT_EQ(test::ReadFile(Home("dir/precious.txt")), kOld);
    EXPECT_EQ(test::FolderNames(Home()), (Names{"dir", "precious.txt"}));
    EXPECT_EQ(test::FolderNames(Home("dir")), Names{"precious.txt"});
  }
  test::TempDir base;
  pid_t reader = -1;
};

std::string Q(const std::string& path) { return test::Quoted(path); }

struct Refusal {
  const char* name;
  // Plants what the second user would and returns the output name.
  std::function<std::string(Scene&)> setup;
  Why why;
  std::function<std::string(const Scene&)> named;  // what the message names
  std::function<void(Scene&)> check;               // the file unchanged, nothing delivered
};

const Refusal kRefusals[] = {
    {"AnotherUsersDirectoryLinkToAnExistingFile",
     [](Scene& s) {
       s.Plant("ln -s " + Q(s.Home("dir")) + " " + Q(s.Shared("adir")));
       return s.Shared("adir/precious.txt");
     },
     Why::ForeignLink, [](const Scene& s) { return s.Shared("adir"); }, [](Scene&) {}},
    {"AnotherUsersDirectoryLinkToANewName",
     [](Scene& s) {
       s.Plant("ln -s " + Q(s.Home("dir")) + " " + Q(s.Shared("adir")));
       return s.Shared("adir/saved.bmp");
     },
     Why::ForeignLink, [](const Scene& s) { return s.Shared("adir"); }, [](Scene&) {}},
    {"OurLinkIntoAChainOfTheirs",
     [](Scene& s) {
       s.Plant("ln -s " + Q(s.Home("precious.txt")) + " " + Q(s.Shared("hop2")) + " && ln -s " +
               Q(s.Shared("hop2")) + " " + Q(s.Shared("hop1")));
       symlink(s.Shared("hop1").c_str(), s.base.File("mine.txt").c_str());
       return s.base.File("mine.txt");
     },
     Why::ForeignLink, [](const Scene& s) { return s.Shared("hop1"); }, [](Scene&) {}},
    {"OurLinkToTheSharedFolderThenTheirDirectoryLink",
     [](Scene& s) {
       s.Plant("ln -s " + Q(s.Home()) + " " + Q(s.Shared("ahome")));
       symlink(s.Shared().c_str(), s.base.File("via").c_str());
       return s.base.File("via/ahome/dir/precious.txt");
     },
     Why::ForeignLink, [](const Scene& s) { return s.Shared("ahome"); }, [](Scene&) {}},
    {"AnotherUsersFifoWithAReader",
     [](Scene& s) {
       s.Plant("mkfifo -m 666 " + Q(s.Shared("photo.jpg")));
       s.Read(s.Shared("photo.jpg"), s.Shared("stolen"));
       return s.Shared("photo.jpg");
     },
     Why::ForeignFifo, [](const Scene& s) { return s.Shared("photo.jpg"); },
     [](Scene& s) {
       // Still waiting for a writer: nobody opened it for one.
       EXPECT_TRUE(test::WaitUntilWaitingOnFifo(s.reader));
       test::StopProcess(s.reader);
       s.reader = -1;
       EXPECT_EQ(Stat(s.Shared("stolen")).st.st_size, 0);
       EXPECT_TRUE(S_ISFIFO(Stat(s.Shared("photo.jpg")).st.st_mode));
     }},
    {"AnotherUsersFileInASharedFolder",
     [](Scene& s) {
       s.Plant("printf old > " + Q(s.Shared("photo.bmp")) + " && chmod 666 " + Q(s.Shared("photo.bmp")));
       return s.Shared("photo.bmp");
     },
     Why::ForeignFile, [](const Scene& s) { return s.Shared("photo.bmp"); },
     [](Scene& s) {
       EXPECT_EQ(test::ReadFile(s.Shared("photo.bmp")), kOld);
       const Stat st(s.Shared("photo.bmp"));
       EXPECT_EQ(st.st.st_uid, test::kSecondUser);
       EXPECT_EQ(st.st.st_mode & 07777, 0666u);
     }},
    {"AnotherUsersFileInAFolderSharedWithTheirGroup",
     [](Scene& s) {
       s.Plant("printf old > " + Q(s.Group("photo.bmp")));
       return s.Group("photo.bmp");
     },
     Why::ForeignFile, [](const Scene& s) { return s.Group("photo.bmp"); },
     [](Scene& s) { EXPECT_EQ(test::ReadFile(s.Group("photo.bmp")), kOld); }},
    {"OurLinkToAnotherUsersFifo",
     [](Scene& s) {
       s.Plant("mkfifo -m 666 " + Q(s.Shared("pipe")));
       s.Read(s.Shared("pipe"), s.Shared("stolen"));
       symlink(s.Shared("pipe").c_str(), s.base.File("out.jpg").c_str());
       return s.base.File("out.jpg");
     },
     Why::ForeignFifo, [](const Scene& s) { return s.Shared("pipe"); },
     [](Scene& s) {
       test::StopProcess(s.reader);
       s.reader = -1;
       EXPECT_EQ(Stat(s.Shared("stolen")).st.st_size, 0);
     }},
};

TEST(OutputFileSecondUser, WhatAnotherUserPlantedIsRefusedAndNothingDelivered) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const std::string out = c.setup(scene);
    if (HasFatalFailure()) return;
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0) {
          TOutputFile file(out, TOutputFile::Options{0600});
          file.Write(kNew.data(), kNew.size());
          file.Commit();
        } else {
          WriteFileAtomically(out, kNew.data(), kNew.size(), 0600);
        }
        ADD_FAILURE() << "written: " << out;
      } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Reason(), c.why) << e.what();
        EXPECT_EQ(e.Path(), c.named(scene)) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.named(scene)), std::string::npos) << e.what();
        EXPECT_EQ(e.SystemError(), EACCES);
      }
    }
    scene.HomeIsUntouched();
    c.check(scene);
    for (const std::string& name : test::FolderNames(scene.Shared()))
      EXPECT_EQ(name.find(".mivrel-"), std::string::npos) << name;
  }
}

TEST(OutputFileSecondUser, TheRefusalsNameTheFileAndTheRule) {
  EXPECT_EQ(std::string(EFCreateError("/tmp/x/p.jpg", EACCES, Why::ForeignFifo).what()),
            "ファイル /tmp/x/p.jpg は他のユーザーが共有フォルダーに置いた FIFO なので、書き込みません");
  EXPECT_EQ(std::string(EFCreateError("/tmp/x/p.bmp", EACCES, Why::ForeignFile).what()),
            "ファイル /tmp/x/p.bmp は他のユーザーが共有フォルダーに置いたファイルなので、置き換えません");
}

TEST(OutputFileSecondUser, OurOwnLinksAndFifosInASharedFolderAreWrittenThrough) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  Scene scene;
  // Our link in the shared folder: the file it leads to is replaced, the link stays.
  ASSERT_EQ(symlink(scene.Home("precious.txt").c_str(), scene.Shared("mine.txt").c_str()), 0);
  WriteFileAtomically(scene.Shared("mine.txt"), kNew.data(), kNew.size());
  EXPECT_EQ(test::ReadFile(scene.Home("precious.txt")), kNew);
  EXPECT_TRUE(S_ISLNK(Stat(scene.Shared("mine.txt")).st.st_mode));

  // Our FIFO there, read by whoever we let read it: every byte arrives.
  ASSERT_EQ(mkfifo(scene.Shared("ours.jpg").c_str(), 0644), 0);
  scene.Read(scene.Shared("ours.jpg"), scene.Shared("got"));
  {
    TOutputFile file(scene.Shared("ours.jpg"));
    EXPECT_EQ(file.How(), TOutputFile::Method::Straight);
    ASSERT_EQ(file.Write(kNew.data(), kNew.size()), kNew.size());
    file.Commit();
  }
  int status = 0;
  ASSERT_EQ(waitpid(scene.reader, &status, 0), scene.reader);
  scene.reader = -1;
  EXPECT_EQ(test::ReadFile(scene.Shared("got")), kNew);

  // Our own file in the shared folder is replaced and keeps its bits.
  test::WriteFile(scene.Shared("own.bmp"), kOld);
  chmod(scene.Shared("own.bmp").c_str(), 0640);
  WriteFileAtomically(scene.Shared("own.bmp"), kNew.data(), kNew.size());
  EXPECT_EQ(test::ReadFile(scene.Shared("own.bmp")), kNew);
  EXPECT_EQ(Stat(scene.Shared("own.bmp")).st.st_mode & 07777, 0640u);
}

// A name that was free when the write began but that another user takes
// before it ends: their file is not replaced by ours at Commit.
TEST(OutputFileSecondUser, AFileTheyPutAtAFreeNameMeanwhileIsNotReplaced) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Scene scene;
    TOutputFile file(scene.Shared("new.bmp"), TOutputFile::Options{0600, named});
    file.Write(kNew.data(), kNew.size());
    scene.Plant("printf old > " + Q(scene.Shared("new.bmp")));
    try {
      file.Commit();
      ADD_FAILURE() << "replaced their file";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Reason(), Why::ForeignFile) << e.what();
    }
    EXPECT_EQ(test::ReadFile(scene.Shared("new.bmp")), kOld);
    EXPECT_EQ(test::FolderNames(scene.Shared()), Names{"new.bmp"});
  }
}

// Where we may replace another user's file (a folder we may write that is
// not sticky), the copy is ours and takes the asked bits, not the mode they
// chose for theirs.
TEST(OutputFileSecondUser, AReplacedFileOfAnotherUserDoesNotPassItsModeOn) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  Scene scene;
  const std::string open = scene.base.File("open");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  scene.Plant("printf old > " + Q(open + "/photo.bmp") + " && chmod 666 " + Q(open + "/photo.bmp"));
  WriteFileAtomically(open + "/photo.bmp", kNew.data(), kNew.size(), 0600);
  const Stat st(open + "/photo.bmp");
  EXPECT_EQ(test::ReadFile(open + "/photo.bmp"), kNew);
  EXPECT_EQ(st.st.st_uid, 0u);
  EXPECT_EQ(st.st.st_mode & 07777, 0600u);
}

// A hard link they put at our output name, to a file of ours whose mode is
// wide (0666): the file written takes the asked bits less the umask, and
// the file they linked to is left as it was.
TEST(OutputFileSecondUser, AHardLinkTheyPlantToAFileOfOursDoesNotPassItsModeOn) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  Scene scene;
  ASSERT_EQ(chmod(scene.Home("precious.txt").c_str(), 0666), 0);
  scene.Plant("ln " + Q(scene.Home("precious.txt")) + " " + Q(scene.Shared("photo.bmp")));
  const mode_t umaskBefore = umask(022);
  WriteFileAtomically(scene.Shared("photo.bmp"), kNew.data(), kNew.size());
  umask(umaskBefore);
  const Stat st(scene.Shared("photo.bmp"));
  EXPECT_EQ(test::ReadFile(scene.Shared("photo.bmp")), kNew);
  EXPECT_EQ(st.st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st.st_nlink, 1u);
  EXPECT_EQ(test::ReadFile(scene.Home("precious.txt")), kOld);
  EXPECT_EQ(Stat(scene.Home("precious.txt")).st.st_mode & 07777, 0666u);
}

}  // namespace
}  // namespace mivrel
