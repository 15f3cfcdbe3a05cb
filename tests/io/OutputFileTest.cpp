#include "io/OutputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "base/Errors.h"
#include "base/Signals.h"
#include "io/Paths.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using Why = EFCreateError::Why;

// Bigger than a pipe's buffer, so a FIFO's reader has to keep up.
std::vector<uint8_t> NewBytes() {
  std::vector<uint8_t> bytes(200 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
constexpr uid_t kOtherUser = 65534;


struct Lstat {
  explicit Lstat(const std::string& path) { ok = lstat(path.c_str(), &st) == 0; }
  bool ok;
  struct stat st {};
};

std::string LinkText(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Reads a FIFO or pipe until `expected` bytes came or 10 s passed.
class Reader {
 public:
  Reader(int fd, size_t expected) : fd_(fd) {
    thread_ = std::thread([this, expected] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      uint8_t buf[65536];
      while (got.size() < expected && std::chrono::steady_clock::now() < end) {
        struct pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        // 0 before any writer came: the FIFO simply has none yet.
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Reader() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::vector<uint8_t> Wait() {
    thread_.join();
    return got;
  }
  std::vector<uint8_t> got;

 private:
  int fd_;
  std::thread thread_;
};

// What every case starts from: a private folder (mkdtemp, 0700) holding the
// user's file victim.bmp and a shared folder (sticky, world-writable) like /tmp.
struct Scene {
  Scene() {
    umask(022);
    dir.Write("victim.bmp", kOld);
    shared = dir.File("shared");
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
  }
  std::string Victim() const { return dir.File("victim.bmp"); }
  test::TempDir dir;
  std::string shared;
  std::unique_ptr<Reader> reader;
  int pipeRead = -1, pipeWrite = -1;
};

enum class Outcome { Replaced, Straight, Refused };

struct Case {
  Case(const char* name, std::function<std::string(Scene&)> setup, Outcome outcome, Why why,
       std::function<void(Scene&, const std::string&)> check, mode_t permissions = 0666,
       std::string namedInMessage = {})
      : name(name), setup(std::move(setup)), outcome(outcome), why(why), check(std::move(check)),
        permissions(permissions), namedInMessage(std::move(namedInMessage)) {}
  const char* name;
  // Builds the scene; returns the output name, "" to skip the case here.
  std::function<std::string(Scene&)> setup;
  Outcome outcome;
  Why why;  // when refused
  // What is where afterwards (and that what must survive did).
  std::function<void(Scene&, const std::string& out)> check;
  mode_t permissions;
  std::string namedInMessage;  // relative to the scene's folder; "" = the output name
};

bool Root() { return geteuid() == 0; }

std::string ForeignLink(const std::string& link, const std::string& to) {
  if (!Root()) return {};
  EXPECT_EQ(symlink(to.c_str(), link.c_str()), 0);
  EXPECT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  return link;
}

void VictimIs(Scene& s, const std::vector<uint8_t>& bytes) { EXPECT_EQ(test::ReadFile(s.Victim()), bytes); }

const Case kCases[] = {
    {"RegularFileIsReplacedKeepingItsBits",
     [](Scene& s) {
       chmod(s.Victim().c_str(), 0640);
       return s.Victim();
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string&) {
       VictimIs(s, NewBytes());
       EXPECT_EQ(Lstat(s.Victim()).st.st_mode & 07777, 0640u);
     }},
    {"DecipheredOutputOverAReadableFileBecomesOwnerOnly", [](Scene& s) { return s.Victim(); }, Outcome::Replaced,
     Why::CannotCreate,
     [](Scene& s, const std::string&) {
       VictimIs(s, NewBytes());
       EXPECT_EQ(Lstat(s.Victim()).st.st_mode & 07777, 0600u);
     },
     0600},
    {"MissingNameIsCreatedWithTheAskedBitsLessTheUmask", [](Scene& s) { return s.dir.File("new.bmp"); },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       EXPECT_EQ(test::ReadFile(out), NewBytes());
       EXPECT_EQ(Lstat(out).st.st_mode & 07777, 0644u);
       VictimIs(s, kOld);
     }},
    {"MissingNameDecipheredIsOwnerOnly", [](Scene& s) { return s.dir.File("new.bmp"); }, Outcome::Replaced,
     Why::CannotCreate,
     [](Scene&, const std::string& out) { EXPECT_EQ(Lstat(out).st.st_mode & 07777, 0600u); }, 0600},
    {"LinkInAPrivateFolderWritesItsTargetAndStays",
     [](Scene& s) {
       symlink("victim.bmp", s.dir.File("link.bmp").c_str());
       return s.dir.File("link.bmp");
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       VictimIs(s, NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat(out).st.st_mode));
       EXPECT_EQ(LinkText(out), "victim.bmp");
     }},
    {"ChainOfLinksEndsAtTheFileAndEveryLinkStays",
     [](Scene& s) {
       mkdir(s.dir.File("sub").c_str(), 0755);
       symlink("../victim.bmp", s.dir.File("sub/b").c_str());
       symlink(s.dir.File("sub/b").c_str(), s.dir.File("a").c_str());
       return s.dir.File("a");
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       VictimIs(s, NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat(out).st.st_mode));
       EXPECT_TRUE(S_ISLNK(Lstat(s.dir.File("sub/b")).st.st_mode));
     }},
    {"LinkPlantedByAnotherUserInASharedFolderIsRefused",
     [](Scene& s) { return ForeignLink(s.shared + "/out.bmp", s.Victim()); }, Outcome::Refused, Why::ForeignLink,
     [](Scene& s, const std::string& out) {
       VictimIs(s, kOld);
       EXPECT_EQ(LinkText(out), s.Victim());
       EXPECT_EQ(Lstat(out).st.st_uid, kOtherUser);
     }},
    {"DanglingLinkPlantedInASharedFolderCreatesNothing",
     [](Scene& s) { return ForeignLink(s.shared + "/out.bmp", s.dir.File("planted.bmp")); }, Outcome::Refused,
     Why::ForeignLink,
     [](Scene& s, const std::string& out) {
       EXPECT_FALSE(Lstat(s.dir.File("planted.bmp")).ok);
       EXPECT_TRUE(S_ISLNK(Lstat(out).st.st_mode));
     }},
    {"OwnLinkInASharedFolderIsFollowed",
     [](Scene& s) {
       symlink(s.Victim().c_str(), (s.shared + "/out.bmp").c_str());
       return s.shared + "/out.bmp";
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       VictimIs(s, NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat(out).st.st_mode));
     }},
    {"LinkOfTheSharedFolderOwnerIsFollowed",
     [](Scene& s) {
       if (!Root()) return std::string();
       chown(s.shared.c_str(), kOtherUser, kOtherUser);
       return ForeignLink(s.shared + "/out.bmp", s.Victim());
     },
     Outcome::Replaced, Why::CannotCreate, [](Scene& s, const std::string&) { VictimIs(s, NewBytes()); }},
    {"PlantedLinkInsideAChainIsRefusedAndNamed",
     [](Scene& s) {
       if (ForeignLink(s.shared + "/hop", s.Victim()).empty()) return std::string();
       symlink((s.shared + "/hop").c_str(), s.dir.File("mine.bmp").c_str());
       return s.dir.File("mine.bmp");
     },
     Outcome::Refused, Why::ForeignLink, [](Scene& s, const std::string&) { VictimIs(s, kOld); }, 0666,
     "shared/hop"},
    {"OwnFolderLinksOnTheWayAreFollowed",
     [](Scene& s) {
       mkdir(s.dir.File("sub").c_str(), 0755);
       symlink("sub", s.dir.File("via").c_str());
       symlink(s.dir.File("via").c_str(), (s.shared + "/hop").c_str());
       return s.shared + "/hop/../via/./new.bmp";
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string&) {
       EXPECT_EQ(test::ReadFile(s.dir.File("sub/new.bmp")), NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat(s.dir.File("via")).st.st_mode));
     }},
    {"FortyOneLinksAreALoop",
     [](Scene& s) {
       for (int i = 0; i < 40; ++i)
         symlink(("l" + std::to_string(i + 1)).c_str(), s.dir.File("l" + std::to_string(i)).c_str());
       symlink("victim.bmp", s.dir.File("l40").c_str());
       return s.dir.File("l0");
     },
     Outcome::Refused, Why::LinkLoop, [](Scene& s, const std::string&) { VictimIs(s, kOld); }, 0666, "l40"},
    {"DanglingLinkInAPrivateFolderCreatesItsTarget",
     [](Scene& s) {
       symlink("made.bmp", s.dir.File("link.bmp").c_str());
       return s.dir.File("link.bmp");
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       EXPECT_EQ(test::ReadFile(s.dir.File("made.bmp")), NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat(out).st.st_mode));
     }},
    {"LinkLoopIsRefused",
     [](Scene& s) {
       symlink("b", s.dir.File("a").c_str());
       symlink("a", s.dir.File("b").c_str());
       return s.dir.File("a");
     },
     Outcome::Refused, Why::LinkLoop, [](Scene&, const std::string&) {}},
    {"CharacterDeviceIsWrittenIntoAndStays",
     [](Scene& s) {
       const std::string node = s.dir.File("null");
       return mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node : std::string();
     },
     Outcome::Straight, Why::CannotCreate,
     [](Scene&, const std::string& out) {
       const Lstat st(out);
       EXPECT_TRUE(S_ISCHR(st.st.st_mode));
       EXPECT_EQ(st.st.st_rdev, makedev(1, 3));
     }},
    {"DevNullThroughItsOwnName", [](Scene&) { return std::string("/dev/null"); }, Outcome::Straight,
     Why::CannotCreate, [](Scene&, const std::string& out) { EXPECT_TRUE(S_ISCHR(Lstat(out).st.st_mode)); }},
    {"FifoWithAReaderGetsEveryByteAndStays",
     [](Scene& s) {
       const std::string fifo = s.dir.File("pipe.bmp");
       mkfifo(fifo.c_str(), 0600);
       const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       s.reader = std::make_unique<Reader>(fd, NewBytes().size());
       return fifo;
     },
     Outcome::Straight, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       EXPECT_EQ(s.reader->Wait(), NewBytes());
       EXPECT_TRUE(S_ISFIFO(Lstat(out).st.st_mode));
     }},
    {"FifoWithoutAReaderIsRefusedAtOnce",
     [](Scene& s) {
       mkfifo(s.dir.File("pipe.bmp").c_str(), 0600);
       return s.dir.File("pipe.bmp");
     },
     Outcome::Refused, Why::NoReader,
     [](Scene&, const std::string& out) { EXPECT_TRUE(S_ISFIFO(Lstat(out).st.st_mode)); }},
    // Without close-on-exec, as a descriptor handed over by the shell is.
    {"OwnDescriptorOfAPipeIsWrittenIntoNotRenamedOver",
     [](Scene& s) {
       int fds[2];
       if (pipe(fds) != 0) return std::string();
       s.pipeWrite = fds[1];
       s.reader = std::make_unique<Reader>(fds[0], NewBytes().size());
       return "/proc/self/fd/" + std::to_string(fds[1]);
     },
     Outcome::Straight, Why::CannotCreate,
     [](Scene& s, const std::string&) {
       close(s.pipeWrite);
       EXPECT_EQ(s.reader->Wait(), NewBytes());
     }},
    {"DevFdOfAPipeIsTheSameDescriptor",
     [](Scene& s) {
       int fds[2];
       if (pipe(fds) != 0) return std::string();
       s.pipeWrite = fds[1];
       s.reader = std::make_unique<Reader>(fds[0], NewBytes().size());
       return "/dev/fd/" + std::to_string(fds[1]);
     },
     Outcome::Straight, Why::CannotCreate,
     [](Scene& s, const std::string&) {
       close(s.pipeWrite);
       EXPECT_EQ(s.reader->Wait(), NewBytes());
       EXPECT_TRUE(S_ISLNK(Lstat("/dev/fd").st.st_mode));
     }},
    // Close-on-exec: one the program opened for its own use, such as its
    // signal pipe, whose filling would leave the program waiting on itself.
    {"DescriptorOpenedForItsOwnUseIsRefused",
     [](Scene& s) {
       int fds[2];
       if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string();
       s.pipeRead = fds[0];
       s.pipeWrite = fds[1];
       return "/proc/self/fd/" + std::to_string(fds[1]);
     },
     Outcome::Refused, Why::OwnDescriptor,
     [](Scene& s, const std::string&) {
       int queued = -1;
       EXPECT_EQ(ioctl(s.pipeRead, FIONREAD, &queued), 0);
       EXPECT_EQ(queued, 0);
       close(s.pipeRead);
       close(s.pipeWrite);
     }},
    {"FileOfOursWithASecondNameTakesTheAskedBitsNotItsOwn",
     [](Scene& s) {
       chmod(s.Victim().c_str(), 0666);
       return link(s.Victim().c_str(), s.dir.File("second.bmp").c_str()) == 0 ? s.dir.File("second.bmp")
                                                                              : std::string();
     },
     Outcome::Replaced, Why::CannotCreate,
     [](Scene& s, const std::string& out) {
       EXPECT_EQ(test::ReadFile(out), NewBytes());
       EXPECT_EQ(Lstat(out).st.st_mode & 07777, 0644u);
       VictimIs(s, kOld);
       EXPECT_EQ(Lstat(s.Victim()).st.st_mode & 07777, 0666u);
     }},
    {"SocketIsRefused",
     [](Scene& s) {
       const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       struct sockaddr_un addr {};
       addr.sun_family = AF_UNIX;
       const std::string path = s.dir.File("sock");
       if (path.size() >= sizeof addr.sun_path) return std::string();
       std::strcpy(addr.sun_path, path.c_str());
       const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       close(fd);
       return bound ? path : std::string();
     },
     Outcome::Refused, Why::NotAFile,
     [](Scene&, const std::string& out) { EXPECT_TRUE(S_ISSOCK(Lstat(out).st.st_mode)); }},
    {"DirectoryIsRefused",
     [](Scene& s) {
       mkdir(s.dir.File("folder.bmp").c_str(), 0755);
       return s.dir.File("folder.bmp");
     },
     Outcome::Refused, Why::Directory,
     [](Scene&, const std::string& out) {
       EXPECT_TRUE(S_ISDIR(Lstat(out).st.st_mode));
       EXPECT_TRUE(test::FolderNames(out).empty());
     }},
    {"MissingFolderIsACreateError", [](Scene& s) { return s.dir.File("nowhere/out.bmp"); }, Outcome::Refused,
     Why::CannotCreate, [](Scene& s, const std::string&) { VictimIs(s, kOld); }},
};

class OutputPolicy : public testing::TestWithParam<bool> {};

TEST_P(OutputPolicy, EachKindOfNameIsWrittenOrRefusedByTheRules) {
  const bool named = GetParam();
  const std::vector<uint8_t> bytes = NewBytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const std::string out = c.setup(scene);
    if (out.empty()) {
      std::printf("[ skipped  ] %s (needs root)\n", c.name);
      continue;
    }
    const std::vector<std::string> before = test::FolderNames(scene.dir.Path());
    const auto started = std::chrono::steady_clock::now();
    try {
      TOutputFile file(out, TOutputFile::Options{c.permissions, named});
      ASSERT_NE(c.outcome, Outcome::Refused) << "not refused";
      EXPECT_EQ(file.How() == TOutputFile::Method::Straight, c.outcome == Outcome::Straight);
      if (c.outcome == Outcome::Replaced) {
        EXPECT_EQ(file.How(), named ? TOutputFile::Method::NamedCopy : TOutputFile::Method::UnnamedCopy);
      }
      // In chunks, as a streaming writer does.
      for (size_t at = 0; at < bytes.size(); at += 4096)
        ASSERT_EQ(file.Write(bytes.data() + at, std::min<size_t>(4096, bytes.size() - at)),
                  std::min<size_t>(4096, bytes.size() - at));
      file.Commit();
      if (c.outcome == Outcome::Replaced) {
        const Lstat target(file.Target());
        EXPECT_TRUE(S_ISREG(target.st.st_mode));
        EXPECT_EQ(file.Identity(), (FileIdentity{target.st.st_dev, target.st.st_ino}));
      }
    } catch (const EFCreateError& e) {
      ASSERT_EQ(c.outcome, Outcome::Refused) << e.what();
      EXPECT_EQ(e.Reason(), c.why) << e.what();
      const std::string named = c.namedInMessage.empty() ? out : scene.dir.File(c.namedInMessage);
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
      EXPECT_NE(e.SystemError(), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
      // Nothing of ours appeared.
      EXPECT_EQ(test::FolderNames(scene.dir.Path()), before);
    }
    c.check(scene, out);
    // No copy is left beside what was written.
    for (const std::string& name : test::FolderNames(scene.dir.Path()))
      EXPECT_EQ(name.find(".mivrel-"), std::string::npos) << name;
    for (const std::string& name : test::FolderNames(scene.shared))
      EXPECT_EQ(name.find(".mivrel-"), std::string::npos) << name;
  }
}

TEST_P(OutputPolicy, AnAbandonedOrFailedWriteLeavesTheOldFileAndNoCopy) {
  const bool named = GetParam();
  const std::vector<uint8_t> big(64 * 1024, 7);
  test::TempDir dir;
  dir.Write("photo.bmp", kOld);
  {
    TOutputFile file(dir.File("photo.bmp"), TOutputFile::Options{0666, named});
    file.Write(big.data(), big.size());
    if (named) {
      EXPECT_EQ(test::FolderNames(dir.Path()).size(), 2u);
    }
  }
  EXPECT_EQ(test::ReadFile(dir.File("photo.bmp")), kOld);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"photo.bmp"}));

  // A file-size limit stops the write part-way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  signal(SIGXFSZ, SIG_IGN);
  TOutputFile file(dir.File("photo.bmp"), TOutputFile::Options{0666, named});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_LT(file.Write(big.data(), big.size()), big.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(file.LastError(), EFBIG);
  // Later writes don't patch over the hole.
  EXPECT_EQ(file.Write(big.data(), 1), 0u);
  try {
    file.Commit();
    ADD_FAILURE() << "committed a short copy";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.SystemError(), EFBIG);
    EXPECT_EQ(e.Path(), dir.File("photo.bmp"));
  }
  EXPECT_EQ(test::ReadFile(dir.File("photo.bmp")), kOld);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"photo.bmp"}));
}

// A writer killed at any moment leaves the old file or the new one, never a
// mix; an unnamed copy leaves nothing else, a named one only its own prefix.
TEST_P(OutputPolicy, KilledWritersLeaveTheOldFileOrTheNewOne) {
  const bool named = GetParam();
  test::TempDir dir;
  const std::string target = dir.File("out.bmr");
  const std::vector<uint8_t> old(1 << 20, 'A');
  constexpr size_t kNewSize = 8 << 20;
  auto writeInChild = [&]() -> pid_t {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<uint8_t> chunk(64 * 1024, 'B');
      try {
        TOutputFile file(target, TOutputFile::Options{0600, named});
        for (size_t at = 0; at < kNewSize; at += chunk.size()) file.Write(chunk.data(), chunk.size());
        file.Commit();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    return pid;
  };
  test::WriteFile(target, old);
  // One undisturbed run gives the span to aim the kills into.
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(writeInChild(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> when(0, span.count() * 5 / 4);
  int sawOld = 0, sawNew = 0, namedLeft = 0, linkedLeft = 0;
  for (int i = 0; i < 40; ++i) {
    test::WriteFile(target, old);
    const pid_t pid = writeInChild();
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    const std::vector<uint8_t> now = test::ReadFile(target);
    if (now == old) {
      ++sawOld;
    } else {
      ASSERT_EQ(now.size(), kNewSize) << "a mix after kill " << i;
      ASSERT_TRUE(std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 'B'; }));
      ++sawNew;
    }
    for (const std::string& name : test::FolderNames(dir.Path())) {
      if (name == "out.bmr") continue;
      if (name.rfind(".out.bmr.mivrel-done-", 0) == 0) {
        // Killed between linkat and the rename: a complete copy, which the
        // next writer of out.bmr removes.
        ASSERT_EQ(test::ReadFile(dir.File(name)).size(), kNewSize);
        ++linkedLeft;
        continue;
      }
      ASSERT_TRUE(named) << "left " << name;
      ASSERT_EQ(name.rfind(".out.bmr.mivrel-", 0), 0u) << "left " << name;
      ++namedLeft;
      unlink(dir.File(name).c_str());
    }
  }
  // The next writer clears what a kill left.
  waitpid(writeInChild(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"out.bmr"}));
  std::printf("kills: %d left the old file, %d the new one; %d named copies, %d linked copies left (writer run %lld us)\n",
              sawOld, sawNew, namedLeft, linkedLeft, static_cast<long long>(span.count()));
}

INSTANTIATE_TEST_SUITE_P(Copies, OutputPolicy, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "NamedTemporary" : "UnnamedTemporary";
                         });

TEST(OutputFile, WriteFileAtomicallyTakesTheSameRules) {
  Scene scene;
  const std::string text = "new";
  if (Root()) {
    ForeignLink(scene.shared + "/out.bmp", scene.Victim());
    EXPECT_THROW(WriteFileAtomically(scene.shared + "/out.bmp", text.data(), text.size()), EFCreateError);
    VictimIs(scene, kOld);
  }
  WriteFileAtomically("/dev/null", text.data(), text.size());
  const Lstat null("/dev/null");
  EXPECT_TRUE(S_ISCHR(null.st.st_mode));
  EXPECT_THROW(WriteFileAtomically(scene.dir.Path(), text.data(), text.size()), EFCreateError);
}

// The folder is held from the open on: renaming it away and putting a link
// in its place while the bytes are written does not send them elsewhere.
TEST(OutputFile, AFolderSwappedDuringTheWriteKeepsTheBytes) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    test::TempDir dir;
    mkdir(dir.File("out").c_str(), 0755);
    mkdir(dir.File("elsewhere").c_str(), 0755);
    test::WriteFile(dir.File("out/photo.bmp"), kOld);
    test::WriteFile(dir.File("elsewhere/photo.bmp"), kOld);
    TOutputFile file(dir.File("out/photo.bmp"), TOutputFile::Options{0666, named});
    ASSERT_EQ(rename(dir.File("out").c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.File("out").c_str()), 0);
    const std::vector<uint8_t> bytes = NewBytes();
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
    file.Commit();
    EXPECT_EQ(test::ReadFile(dir.File("moved/photo.bmp")), bytes);
    EXPECT_EQ(test::ReadFile(dir.File("elsewhere/photo.bmp")), kOld);
    EXPECT_EQ(test::FolderNames(dir.File("elsewhere")), std::vector<std::string>{"photo.bmp"});
  }
}

TEST(OutputFile, WritingToAFullDeviceFailsAtCommitWithTheSystemsReason) {
  TOutputFile file("/dev/full");
  const std::vector<uint8_t> bytes(100, 1);
  EXPECT_LT(file.Write(bytes.data(), bytes.size()), bytes.size());
  try {
    file.Commit();
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.SystemError(), ENOSPC);
    EXPECT_EQ(std::string(e.what()), "ファイル /dev/full を作成できません");
    EXPECT_FALSE(SystemErrorText(e.SystemError()).empty());
  }
}

// Run as another user, since root may write anything: a file its owner made
// read-only is refused although the folder would let a rename replace it.
TEST(OutputFile, AReadOnlyFileIsRefusedThoughItsFolderIsWritable) {
  if (!Root()) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  dir.Write("photo.bmp", kOld);
  ASSERT_EQ(chmod(dir.File("photo.bmp").c_str(), 0444), 0);
  ASSERT_EQ(chown(dir.File("photo.bmp").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown(dir.Path().c_str(), kOtherUser, kOtherUser), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    try {
      TOutputFile file(dir.File("photo.bmp"));
    } catch (const EFCreateError& e) {
      _exit(e.SystemError() == EACCES ? 0 : 3);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::ReadFile(dir.File("photo.bmp")), kOld);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"photo.bmp"}));
  chown(dir.Path().c_str(), 0, 0);
}

// Every descriptor the program opened for itself, the signal pipe's two ends
// among them, is refused under each name that reaches it, and at once: the
// pipe's write end once filled would have left the writer waiting on itself.
TEST(OutputFile, TheProgramsOwnDescriptorsAreNoOutputsUnderAnyName) {
  ASSERT_TRUE(InstallTerminationHandlers());
  std::vector<int> own;
  for (const std::string& name : test::FolderNames("/proc/self/fd")) {
    const int fd = std::stoi(name);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC)) own.push_back(fd);
  }
  ASSERT_NE(std::find(own.begin(), own.end(), TerminationFd()), own.end());
  ASSERT_NE(std::find(own.begin(), own.end(), TerminationFd() + 1), own.end()) << "the pipe's write end";
  const std::vector<uint8_t> bytes = NewBytes();
  const auto started = std::chrono::steady_clock::now();
  for (const int fd : own) {
    const std::string n = std::to_string(fd);
    for (const std::string& name : {"/proc/self/fd/" + n, "/dev/fd/" + n, "/proc/" + std::to_string(getpid()) + "/fd/" + n}) {
      SCOPED_TRACE(name);
      if (fcntl(fd, F_GETFD) < 0) continue;  // the listing's own, closed since
      try {
        WriteFileAtomically(name, bytes.data(), bytes.size());
        ADD_FAILURE() << "written";
      } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Reason(), Why::OwnDescriptor) << e.what();
      }
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(TerminationRequested());
  ClearTermination();
}

// /proc's links are followed as what they stand for, never by their text:
// the working folder deleted, /proc/self/cwd reads "PATH (deleted)", which
// may be another folder, and nothing may land there.
TEST(OutputFile, ProcLinksAreFollowedAsDescriptorsNotByTheirText) {
  test::TempDir dir;
  const std::string work = dir.File("work"), decoy = dir.File("work (deleted)");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(decoy.c_str(), 0700), 0);
  const std::string saved = GetCurrentDir();
  const std::vector<uint8_t> bytes = NewBytes();
  ASSERT_TRUE(SetCurrentDir(work));
  ASSERT_EQ(rmdir(work.c_str()), 0);
  EXPECT_THROW(WriteFileAtomically("/proc/self/cwd/out.bmp", bytes.data(), bytes.size()), EFCreateError);
  // A live folder is reached as itself, also through a descriptor of it.
  ASSERT_TRUE(SetCurrentDir(dir.Path()));
  WriteFileAtomically("/proc/self/cwd/live.bmp", bytes.data(), bytes.size());
  {
    UniqueFd folder(open(decoy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    WriteFileAtomically("/proc/self/fd/" + std::to_string(folder.Get()) + "/held.bmp", bytes.data(), bytes.size());
  }
  ASSERT_TRUE(SetCurrentDir(saved));
  EXPECT_EQ(test::ReadFile(dir.File("live.bmp")), bytes);
  EXPECT_EQ(test::FolderNames(decoy), (std::vector<std::string>{"held.bmp"}));
  // The end of a /proc link that is no stream handed to us has no name to
  // be replaced under.
  try {
    WriteFileAtomically("/proc/self/exe", bytes.data(), bytes.size());
    ADD_FAILURE() << "wrote over the program";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), Why::NotAFile) << e.what();
  }
}

}  // namespace
}  // namespace mivrel
