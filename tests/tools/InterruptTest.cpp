// mivrel-tool killed or signalled part-way: whatever moment it is stopped
// at, an output holds its old bytes or all of its new ones, nothing of ours
// is left beside it, and no deciphered picture is left in the scratch folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

#ifndef MIVREL_TOOL_BINARY
#error "MIVREL_TOOL_BINARY is defined by the tests' build list"
#endif

namespace mivrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Starts the tool with `args` and TMPDIR; its output is thrown away.
pid_t Spawn(const std::vector<std::string>& args, const std::string& tmpdir) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(MIVREL_TOOL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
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

}  // namespace
}  // namespace mivrel
