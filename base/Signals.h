// Ending on SIGINT, SIGTERM and SIGHUP as a normal close does. The handlers
// only note the signal and wake a self-pipe; the program looks at the note
// where it can clean up (the shell watches TerminationFd with its event loop,
// the tool asks TerminationRequested between chunks and waits on terminals
// and pipes by AwaitReadyOrTermination), deletes its temporary
// files and then ends, by EndBySignal so its parent sees how it ended.
#pragma once

namespace mivrel {

// Fills each standard stream the caller closed with /dev/null, opened the
// other way round so that using it fails (EBADF) as on a closed one, and
// no descriptor of ours ever takes its number: output meant for it would
// go into our own pipe or display connection. First thing in main.
void FillClosedStandardStreams();

// Installs the handlers (SA_RESTART, so interrupted calls carry on) and
// creates the self-pipe (O_CLOEXEC | O_NONBLOCK), after filling any closed
// standard stream with /dev/null opened so that it still fails, so the
// pipe is never one of them. A second call does nothing. False, with
// errno, when the system refused.
bool InstallTerminationHandlers();
// The pipe's read end: readable once a signal has arrived. -1 before
// InstallTerminationHandlers.
int TerminationFd();
// Empties the pipe, e.g. after the event loop reported it readable.
void DrainTerminationFd();
// Whether one of the three signals has arrived, and the first that did (0 when none).
bool TerminationRequested();
int TerminationSignal();
// Waits until `fd` is ready for `events` (POLLIN, POLLOUT; an error or a
// hang-up counts as ready, for the call after it to report) or one of the
// three signals has arrived: true when ready, false for a signal. A
// descriptor that is ready wins, so a file that never blocks is never cut
// short. Without the handlers it just waits.
bool AwaitReadyOrTermination(int fd, short events);
// Forgets the signal that arrived (for tests, and for a program that chose
// to go on).
void ClearTermination();
// Ignores SIGPIPE, so a write to a closed pipe fails with EPIPE and can be
// reported instead of ending the process without a word.
void IgnoreBrokenPipe();
// The exit status a shell shows for a process ended by `signal`: 128 + signal.
constexpr int SignalExitStatus(int signal) { return 128 + signal; }
// Ends the process by `signal` with its default action (so the parent sees
// "killed by signal"), or exits with SignalExitStatus should it survive.
[[noreturn]] void EndBySignal(int signal);

}  // namespace mivrel
