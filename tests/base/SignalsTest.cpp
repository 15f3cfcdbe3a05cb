#include "base/Signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace mivrel {
namespace {

bool Readable(int fd, int timeoutMs) {
  struct pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, timeoutMs) == 1 && (pfd.revents & POLLIN);
}

TEST(TerminationSignals, EachIsNotedAndWakesThePipeAndTheProcessGoesOn) {
  ASSERT_TRUE(InstallTerminationHandlers());
  ASSERT_TRUE(InstallTerminationHandlers());
  const int fd = TerminationFd();
  ASSERT_GE(fd, 0);
  ClearTermination();
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(TerminationRequested());
    EXPECT_FALSE(Readable(fd, 0));
    ASSERT_EQ(raise(s), 0);
    EXPECT_TRUE(TerminationRequested());
    EXPECT_EQ(TerminationSignal(), s);
    EXPECT_TRUE(Readable(fd, 1000));
    // A second signal keeps the first as the one to end by.
    ASSERT_EQ(raise(s == SIGINT ? SIGTERM : SIGINT), 0);
    EXPECT_EQ(TerminationSignal(), s);
    DrainTerminationFd();
    EXPECT_FALSE(Readable(fd, 0));
    ClearTermination();
  }
}

TEST(TerminationSignals, EndingBySignalShowsThatSignalToTheParent) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    const pid_t pid = fork();
    if (pid == 0) {
      InstallTerminationHandlers();
      raise(s);
      // Cleaning up would happen here.
      if (TerminationSignal() != s) _exit(3);
      EndBySignal(TerminationSignal());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), s);
  }
  EXPECT_EQ(SignalExitStatus(SIGTERM), 143);
}

TEST(TerminationSignals, ABrokenPipeIsAnErrorNotAnEnd) {
  IgnoreBrokenPipe();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace mivrel
