// mivrel-tool killed or signalled part-way: whatever moment it is stopped
// at, an output holds its old bytes or all of its new ones, nothing of ours
// is left beside it, and no deciphered picture is left in the scratch folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/SecondUser.h"
#include "support/TestSupport.h"

#ifndef MIVREL_TOOL_BINARY
#error "MIVREL_TOOL_BINARY is defined by the tests' build list"
#endif

namespace mivrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Starts the tool with `args` and TMPDIR; its output is thrown away unless
// `in` or `out` give its standard input or output. It inherits nothing else.
pid_t Spawn(const std::vector<std::string>& args, const std::string& tmpdir, int in = -1, int out = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(MIVREL_TOOL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    close_range(3, ~0U, 0);
    execv(MIVREL_TOOL_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// How long a whole run takes, so that the kills land all over it.
std::chrono::microseconds TimeOneRun(const std::vector<std::string>& args, const std::string& tmpdir) {
  const auto start = std::chrono::steady_clock::now();
  const int status = Wait(Spawn(args, tmpdir));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Runs `args` (which write `out`, first holding `before`) to completion to
// learn the new bytes, then kills runs at random moments with SIGKILL: each
// leaves `out` old or new. A last run completes and must leave the folder as
// it was, with any complete copy a killed run left behind swept away.
void KillLoop(const std::vector<std::string>& args, const test::TempDir& dir, const std::string& out,
              const Bytes& before, int kills) {
  test::TempDir tmp;
  const auto run = TimeOneRun(args, tmp.Path());
  const Bytes after = test::ReadFile(out);
  ASSERT_NE(after, before);
  const auto names = test::FolderNames(dir.Path());
  std::mt19937 random(12345);
  int keptOld = 0, gotNew = 0;
  for (int i = 0; i < kills; ++i) {
    test::WriteFile(out, before);
    const pid_t pid = Spawn(args, tmp.Path());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (run.count() + 1)));
    kill(pid, SIGKILL);
    Wait(pid);
    const Bytes now = test::ReadFile(out);
    ASSERT_TRUE(now == before || now == after) << "kill " << i << " left " << now.size() << " bytes";
    (now == before ? keptOld : gotNew)++;
  }
  test::WriteFile(out, before);
  TimeOneRun(args, tmp.Path());
  EXPECT_EQ(test::ReadFile(out), after);
  EXPECT_EQ(test::FolderNames(dir.Path()), names);
  EXPECT_TRUE(test::FolderNames(tmp.Path()).empty());
  std::printf("%d kills over a %lld us run: %d left the old file, %d the new one\n", kills,
              static_cast<long long>(run.count()), keptOld, gotNew);
}

TEST(ToolInterrupted, KilledDeciphersLeaveTheOutputOldOrNewAndNoStrayFile) {
  test::TempDir dir;
  {
    test::TempDir tmp;
    // 24 MiB that start as a BMP file does, enciphered by the tool itself.
    Bytes plain(24u << 20);
    std::mt19937 random(7);
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    plain[0] = 'B';
    plain[1] = 'M';
    test::WriteFile(tmp.File("in.bmp"), plain);
    const int status = Wait(Spawn({"encipher", "--user-id", "secret", tmp.File("in.bmp"), dir.File("in.bmr")},
                                  tmp.Path()));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Bytes before = {'o', 'l', 'd'};
  test::WriteFile(dir.File("out.bmp"), before);
  KillLoop({"decipher", "--user-id", "secret", dir.File("in.bmr"), dir.File("out.bmp")}, dir, dir.File("out.bmp"),
           before, 30);
}

TEST(ToolInterrupted, KilledListMakesLeaveTheListOldOrNewAndNoStrayFile) {
  test::TempDir dir;
  std::vector<std::string> args{"list", "make", dir.File("show.slt")};
  for (int i = 0; i < 20000; ++i) args.push_back("/pictures/of/a/long/show/" + std::to_string(i) + ".jpg");
  const Bytes before = {'o', 'l', 'd'};
  test::WriteFile(dir.File("show.slt"), before);
  KillLoop(args, dir, dir.File("show.slt"), before, 30);
}

// SIGTERM, SIGINT and SIGHUP while an enciphered picture is rendered: the
// tool ends by that signal and leaves no deciphered picture anywhere.
TEST(ToolInterrupted, TerminationDuringAnEncipheredRenderLeavesNoPlaintext) {
  test::TempDir dir, tmp;
  // A large BMP, so that its decipher and decode take a while.
  test::WriteFile(dir.File("big.bmp"), test::MakeFlatBmp24(4000, 3000, 0x336699));
  const int enciphered = Wait(Spawn({"encipher", "--user-id", "secret", dir.File("big.bmp"), dir.File("big.bmr")},
                                    tmp.Path()));
  ASSERT_TRUE(WIFEXITED(enciphered) && WEXITSTATUS(enciphered) == 0);
  const std::vector<std::string> args{"render", dir.File("big.bmr"), "-o", dir.File("out.bmp"), "--user-id",
                                      "secret"};
  const auto run = TimeOneRun(args, tmp.Path());
  std::mt19937 random(99);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (int i = 0; i < 5; ++i) {
      const pid_t pid = Spawn(args, tmp.Path());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (run.count() + 1)));
      kill(pid, sig);
      const int status = Wait(pid);
      // Either it finished first, or it ended by the signal.
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == sig))
          << "signal " << sig << " status " << status;
      EXPECT_TRUE(test::FolderNames(tmp.Path()).empty()) << "signal " << sig << " left a scratch folder or file";
    }
  }
}


// Waits (at most 5 s) until `done` holds; false when it never did.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The system call the process's main thread is in (-1 when running).
long SystemCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

// Whether it sleeps in poll(2): the tool's only poll is its wait for
// standard input or output to be ready.
bool Polling(pid_t pid) {
  const long number = SystemCall(pid);
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Waits for the end of `pid`, at most 2 s (then it is killed): its status,
// -1 when it had to be killed.
int WaitAtMost2s(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return status;
}

// Signals `pid` and waits for its end as above: its status, and how long
// the end took.
std::pair<int, std::chrono::microseconds> SignalAndWait(pid_t pid, int sig) {
  const auto start = std::chrono::steady_clock::now();
  kill(pid, sig);
  const int status = WaitAtMost2s(pid);
  return {status, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)};
}

// A pipe whose other end nobody serves: a reader that never reads, or a
// writer that never writes; or a FIFO at `fifo` that its reader opened and
// never reads.
struct StuckPipe {
  int fds[2] = {-1, -1};
  std::string fifo;
  explicit StuckPipe(std::string fifoPath = {}) : fifo(std::move(fifoPath)) {
    if (fifo.empty()) {
      EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
      return;
    }
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fds[0] = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fds[0], 0);
  }
  ~StuckPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    if (!fifo.empty()) unlink(fifo.c_str());
  }
  bool Full() const {
    int queued = 0;
    return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= fcntl(fds[0], F_GETPIPE_SZ);
  }
};

// SIGINT and SIGTERM while the tool waits on standard input that gives
// nothing, or on standard output that takes nothing (a pipe nobody reads,
// as in `mivrel-tool render IN -o - | sleep 30`): it ends by that signal at
// once, with no output left. The same for a named FIFO OUT whose reader
// stopped reading.
TEST(ToolInterrupted, SignalsEndAToolBlockedOnItsStandardInputOrOutput) {
  test::TempDir dir, tmp;
  test::WriteFile(dir.File("big.bmp"), test::MakeFlatBmp24(2000, 1500, 0x336699));
  const std::string fifo = dir.File("stuck.fifo");
  enum class Stuck { Writing, Reading, WritingFifo };
  struct Case {
    std::vector<std::string> args;
    Stuck stuck;
  } cases[] = {
      {{"render", dir.File("big.bmp"), "-o", "-"}, Stuck::Writing},
      {{"render", dir.File("big.bmp"), "-o", "/dev/stdout"}, Stuck::Writing},
      {{"encipher", "-u", "k", dir.File("big.bmp"), "-"}, Stuck::Writing},
      {{"encipher", "-u", "k", "-", dir.File("out.jmr")}, Stuck::Reading},
      {{"list", "show", "-"}, Stuck::Reading},
      {{"render", dir.File("big.bmp"), "-o", fifo}, Stuck::WritingFifo},
      {{"encipher", "-u", "k", dir.File("big.bmp"), fifo}, Stuck::WritingFifo},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + " signal " + std::to_string(sig));
      StuckPipe pipe(c.stuck == Stuck::WritingFifo ? fifo : "");
      const pid_t pid = c.stuck == Stuck::Writing   ? Spawn(c.args, tmp.Path(), -1, pipe.fds[1])
                        : c.stuck == Stuck::Reading ? Spawn(c.args, tmp.Path(), pipe.fds[0], -1)
                                                    : Spawn(c.args, tmp.Path());
      ASSERT_TRUE(WaitFor([&] {
        return c.stuck == Stuck::Reading ? Polling(pid) : pipe.Full() && (Polling(pid) || SystemCall(pid) == SYS_write);
      })) << "the tool never blocked";
      const auto [status, took] = SignalAndWait(pid, sig);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      std::printf("blocked %s, signal %d: ended in %.1f ms\n", c.stuck == Stuck::Reading ? "reading" : "writing", sig,
                  took.count() / 1000.0);
      EXPECT_FALSE(std::filesystem::exists(dir.File("out.jmr")));
      EXPECT_TRUE(test::FolderNames(tmp.Path()).empty());
    }
  }
}

// Ctrl-C at the terminal the tool reads its input from.
TEST(ToolInterrupted, CtrlCEndsAToolReadingATerminal) {
  test::TempDir dir, tmp;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    const std::string out = dir.File("out.jmr");
    execl(MIVREL_TOOL_BINARY, MIVREL_TOOL_BINARY, "encipher", "-u", "k", "-", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitFor([&] { return Polling(pid); })) << "the tool never waited on the terminal";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(master, "\x03", 1), 1);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << "Ctrl-C did not end it";
  std::printf("Ctrl-C at the terminal: ended in %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  close(master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.jmr")));
}

// /proc/self/fd/N and /dev/fd/N name the tool's own descriptors when it
// was handed none but the standard three (its signal pipe among them): each
// is refused at once, never written into and waited on.
TEST(ToolInterrupted, ItsOwnDescriptorsAreNoOutputs) {
  test::TempDir dir, tmp;
  test::WriteFile(dir.File("small.bmp"), test::MakeFlatBmp24(120, 90, 0x336699));
  for (int fd = 3; fd < 12; ++fd) {
    for (const std::string& name : {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)}) {
      SCOPED_TRACE(name);
      const int status = WaitAtMost2s(Spawn({"render", dir.File("small.bmp"), "-F", "bmp", "-o", name}, tmp.Path()));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    }
  }
}

// Started with its standard input and output closed, the tool's own
// descriptors (its signal pipe first) took their numbers: -o - wrote the
// picture into the signal pipe, list show its text, and both said they had
// succeeded. A closed standard stream now fails as one: nothing written,
// status 1, the reason said.
TEST(ToolInterrupted, ClosedStandardStreamsAreNoneOfItsOwn) {
  test::TempDir dir, tmp;
  test::WriteFile(dir.File("small.bmp"), test::MakeFlatBmp24(120, 90, 0x336699));
  ASSERT_EQ(Wait(Spawn({"list", "make", dir.File("s.slt"), "/a.jpg"}, tmp.Path())), 0);
  for (const std::string& args : {"render " + dir.File("small.bmp") + " -o -", "list show " + dir.File("s.slt")}) {
    SCOPED_TRACE(args);
    const std::string err = dir.File("err");
    const int status = std::system(("TMPDIR=" + tmp.Path() + " " + MIVREL_TOOL_BINARY + " " + args +
                                    " <&- >&- 2>" + err).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::vector<uint8_t> said = test::ReadFile(err);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "mivrel-tool: standard output: cannot write: Bad file descriptor\n");
  }
}

// A pid that was a process of ours and is no longer one.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  Wait(pid);
  return pid;
}

// The work folder a SIGKILL left (with the deciphered picture in it) goes at
// the next start; folders that only look like it stay: a live run's, one a
// run still holds, another user's, a link, other names.
TEST(ToolInterrupted, TheNextStartSweepsTheWorkFolderAKilledRunLeft) {
  test::TempDir dir, tmp, elsewhere;
  test::WriteFile(dir.File("big.bmp"), test::MakeFlatBmp24(4000, 3000, 0x336699));
  ASSERT_EQ(Wait(Spawn({"encipher", "--user-id", "k", dir.File("big.bmp"), dir.File("big.bmr")}, tmp.Path())), 0);
  const pid_t killed = Spawn({"render", dir.File("big.bmr"), "-o", dir.File("out.bmp"), "-u", "k"}, tmp.Path());
  std::string left;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& name : test::FolderNames(tmp.Path()))
      if (std::filesystem::exists(tmp.File(name + "/Sumtmp.bmp"))) left = name;
    return !left.empty();
  })) << "the render never deciphered into its work folder";
  kill(killed, SIGKILL);
  Wait(killed);
  ASSERT_EQ(left.rfind("mivrel-tool-" + std::to_string(killed) + "-", 0), 0u) << left;
  ASSERT_TRUE(std::filesystem::exists(tmp.File(left + "/Sumtmp.bmp")));

  const std::string gone = "mivrel-tool-" + std::to_string(GonePid());
  auto folder = [&](const std::string& name) {
    mkdir(tmp.File(name).c_str(), 0700);
    test::WriteFile(tmp.File(name + "/Sumtmp.jpg"), {'x'});
    return name;
  };
  const std::string swept = folder(gone + "-Ab12Cd");
  const std::vector<std::string> kept = {
      folder("mivrel-tool-" + std::to_string(getpid()) + "-Ab12Cd"),  // a live run's
      folder(gone + "-Held01"),                                         // held by its lock
      folder(gone + "-Other1"),                                         // another user's
      folder(gone + "-toolong"),                                        // not mkdtemp's name
      folder("mivrel-tool-Ab12Cd"),
      folder("mivrel-test-" + std::to_string(GonePid()) + "-Ab12Cd"),
  };
  const int held = open(tmp.File(gone + "-Held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const bool otherUser = test::SecondUserMissing().empty();
  if (otherUser) {
    ASSERT_EQ(chown(tmp.File(gone + "-Other1").c_str(), test::kSecondUser, test::kSecondUser), 0);
  }
  test::WriteFile(elsewhere.File("Sumtmp.bmp"), {'y'});
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), tmp.File(gone + "-Link01").c_str()), 0);

  ASSERT_EQ(Wait(Spawn({"help"}, tmp.Path())), 0);
  close(held);
  EXPECT_FALSE(std::filesystem::exists(tmp.File(left))) << left;
  EXPECT_FALSE(std::filesystem::exists(tmp.File(swept))) << swept;
  for (const std::string& name : kept) {
    if (name == gone + "-Other1" && !otherUser) continue;
    EXPECT_TRUE(std::filesystem::exists(tmp.File(name + "/Sumtmp.jpg"))) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere.File("Sumtmp.bmp")));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.File(gone + "-Link01")));
}


// Where others may rename what is in the temporary folder (writable by them,
// not sticky), a name says nothing of what the folder is: another user who
// renames a folder of ours to a swept name must not have it emptied. Where
// they may not (sticky, as /tmp), a left folder still goes.
TEST(ToolInterrupted, TheSweepTrustsNoNameOthersCouldHaveGiven) {
  const std::string missing = test::SecondUserMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (const mode_t mode : {0777, 0770, 01777}) {
    SCOPED_TRACE(mode);
    test::TempDir tmp;
    ASSERT_EQ(chmod(tmp.Path().c_str(), mode), 0);
    if (mode == 0770) {  // a group the other user is in
      ASSERT_EQ(chown(tmp.Path().c_str(), 0, test::kSecondUser), 0);
    }
    test::OpenTheWayTo(tmp.Path());
    const std::string ours = tmp.File("photos"), swept = tmp.File("mivrel-tool-" + std::to_string(GonePid()) + "-Ab12Cd");
    ASSERT_EQ(mkdir(ours.c_str(), 0755), 0);
    test::WriteFile(ours + "/notes.txt", {'x'});
    const int renamed = test::RunAsSecondUser("mv " + test::Quoted(ours) + " " + test::Quoted(swept) + " 2>/dev/null");
    ASSERT_EQ(renamed == 0, mode != 01777) << "the second user's rename";
    if (mode == 01777) {  // a folder a killed run left: ours, under its name
      ASSERT_EQ(rename(ours.c_str(), swept.c_str()), 0);
      ASSERT_EQ(chmod(swept.c_str(), 0700), 0);
    }
    ASSERT_EQ(Wait(Spawn({"help"}, tmp.Path())), 0);
    EXPECT_EQ(std::filesystem::exists(swept + "/notes.txt"), mode != 01777);
  }
}

}  // namespace
}  // namespace mivrel
