#include "base/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace mivrel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gSignal = 0;
int gReadFd = -1;
int gWriteFd = -1;

// Async-signal-safe: a store and a write(2), errno kept for the code it interrupted.
extern "C" void OnTermination(int signal) {
  const int saved = errno;
  if (gSignal == 0) gSignal = signal;
  if (gWriteFd >= 0) {
    const char byte = static_cast<char>(signal);
    // A full pipe already says the same; nothing to do about a failure here.
    [[maybe_unused]] const ssize_t n = write(gWriteFd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void FillClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

bool InstallTerminationHandlers() {
  if (gReadFd >= 0) return true;
  FillClosedStandardStreams();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gReadFd = fds[0];
  gWriteFd = fds[1];
  struct sigaction action{};
  action.sa_handler = OnTermination;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // While one handler runs the others wait, so the first signal is the one noted.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals)
    if (sigaction(s, &action, nullptr) != 0) return false;
  return true;
}

int TerminationFd() { return gReadFd; }

void DrainTerminationFd() {
  if (gReadFd < 0) return;
  char buf[64];
  while (read(gReadFd, buf, sizeof buf) > 0) {
  }
}

bool TerminationRequested() { return gSignal != 0; }

bool AwaitReadyOrTermination(int fd, short events) {
  // Bounded, for the moment between a look at the note and the poll when
  // another thread (the event loop) drains the pipe the signal woke.
  constexpr int kRecheckMs = 50;
  for (int timeout = 0;; timeout = kRecheckMs) {
    struct pollfd fds[2] = {{fd, events, 0}, {gReadFd, POLLIN, 0}};
    const int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return true;  // the read or write itself says what is wrong
    if (n > 0 && fds[0].revents != 0) return true;
    if (gSignal != 0) return false;
    // Bytes of a signal already forgotten (ClearTermination raced it).
    if (n > 0 && fds[1].revents != 0) DrainTerminationFd();
  }
}

int TerminationSignal() { return gSignal; }

void ClearTermination() {
  DrainTerminationFd();
  gSignal = 0;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(SignalExitStatus(signal));
}

}  // namespace mivrel
