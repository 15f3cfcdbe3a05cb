// A second local user for tests of what another user can do to our outputs:
// a bare uid with no name, no groups and no home, reached through setpriv.
// Needs root (to become that uid) and setpriv; tests skip without them.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "io/Paths.h"

namespace mivrel::test {

constexpr uid_t kSecondUser = 54321;

inline const char* kSetpriv = "/usr/bin/setpriv";

// Why the second user cannot be used here, for GTEST_SKIP; empty when it can.
inline std::string SecondUserMissing() {
  if (geteuid() != 0) return "needs root to act as a second user";
  if (access(kSetpriv, X_OK) != 0) return "needs setpriv (util-linux) to act as a second user";
  return {};
}

inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string AsSecondUser(const std::string& command) {
  const std::string id = std::to_string(kSecondUser);
  return std::string(kSetpriv) + " --reuid=" + id + " --regid=" + id + " --clear-groups -- /bin/sh -c " +
         Quoted(command);
}

// Runs a shell command as the second user; its exit status (0 when it succeeded).
inline int RunAsSecondUser(const std::string& command) {
  const int status = std::system(AsSecondUser(command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Starts a shell command as the second user and returns at once. The command
// should end in exec, so that the pid is the program's own.
inline pid_t StartAsSecondUser(const std::string& command) {
  const std::string id = std::to_string(kSecondUser);
  const std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
  const pid_t pid = fork();
  if (pid == 0) {
    execl(kSetpriv, kSetpriv, reuid.c_str(), regid.c_str(), "--clear-groups", "--", "/bin/sh", "-c", command.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

inline void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// Waits (at most 5 s) until `pid` waits in the kernel for the other end of
// a FIFO: a reader that is there, waiting for a writer.
inline bool WaitUntilWaitingOnFifo(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    if (where == "wait_for_partner") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Lets others enter `dir` and every folder above it, so the second user can
// reach the fixtures inside.
inline void OpenTheWayTo(const std::string& dir) {
  for (std::string at = dir; at.size() > 1; at = ExtractFileDir(at)) {
    struct stat st;
    if (stat(at.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) chmod(at.c_str(), (st.st_mode & 07777) | 0111);
  }
}

}  // namespace mivrel::test
