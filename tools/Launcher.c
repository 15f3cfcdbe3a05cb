/* SPDX-License-Identifier: MIT */
/* mivrel-tool's front. It answers "mivrel-tool --version" itself, so that
   the question costs about what starting a small C program costs; every
   other command line goes to the commands library, which is loaded (with
   libjpeg, ICU, libcrypto and the C++ runtime) only then. */
#include <dlfcn.h>
#include <errno.h>
#include <libintl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tools/Startup.h"

#ifndef MIVREL_TOOL_COMMANDS
#error "MIVREL_TOOL_COMMANDS is defined by tools/CMakeLists.txt"
#endif

static const char kLibraryName[] = "libmivrel-tool-commands.so";

/* As the commands write standard output: a reader that went away ends the
   program by SIGPIPE without a word, any other failure is told. */
static int PrintVersion(void) {
  const char* text = mivrel_tool_version_text();
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
      }
      char what[256];
      snprintf(what, sizeof what, dgettext("mivrel-tool", "cannot write: %s"), strerror(errno));
      fprintf(stderr, "mivrel-tool: %s: %s\n", dgettext("mivrel-tool", "standard output"), what);
      return 1;
    }
    text += n;
    left -= (size_t)n;
  }
  return 0;
}

/* The library beside the program (the build tree), else where it is installed. */
static void* LoadCommands(void) {
  char path[PATH_MAX + sizeof kLibraryName];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n > 0) {
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (slash) {
      strcpy(slash + 1, kLibraryName);
      if (access(path, R_OK) == 0) return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    }
  }
  return dlopen(MIVREL_TOOL_COMMANDS, RTLD_LAZY | RTLD_LOCAL);
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    mivrel_tool_init_messages();
    return PrintVersion();
  }
  void* commands = LoadCommands();
  int (*run)(int, char**) = NULL;
  if (commands) *(void**)(&run) = dlsym(commands, "mivrel_tool_main");
  if (!run) {
    /* dlerror names the library it could not load. */
    const char* why = dlerror();
    fprintf(stderr, "mivrel-tool: %s\n", why ? why : MIVREL_TOOL_COMMANDS);
    return 1;
  }
  return run(argc, argv);
}
