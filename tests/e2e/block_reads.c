/* Storage that hangs, for the end-to-end test: preloaded into the viewer, it
 * makes the calls named by MIVREL_BLOCK_CALL ("stat" (also lstat, fstatat,
 * newfstatat, statx), "open", "read", "opendir", "fsync" (also fdatasync) or
 * "unlink" (also unlinkat)) on the slides in the folder MIVREL_BLOCK_DIR
 * (entries whose names begin with MIVREL_BLOCK_NAMES, "slide" when unset)
 * block for good, as on a hung network mount; "readdir" (also readdir64 and
 * getdents64) blocks the listing of MIVREL_BLOCK_DIR itself. MIVREL_BLOCK_CALL
 * "slow" makes every one of those calls take MIVREL_BLOCK_MS milliseconds
 * more instead, as on slow storage (for the benchmark bench/slow_storage.py). Everything else in
 * the folder (the start-up probe, the temporary pictures) is left alone. Each
 * thread that blocks creates a file named by its thread ID in the folder
 * MIVREL_BLOCK_MARKS, so the test knows who is stuck.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int Slow(void) {
  const char* want = getenv("MIVREL_BLOCK_CALL");
  return want && strcmp(want, "slow") == 0;
}

/* Slow storage slows the slides' look-ups, opens and reads alone. */
static int Armed(const char* call) {
  const char* want = getenv("MIVREL_BLOCK_CALL");
  const int slowed = Slow() && (strcmp(call, "stat") == 0 || strcmp(call, "open") == 0 ||
                                strcmp(call, "read") == 0 || strcmp(call, "opendir") == 0);
  return want && (strcmp(want, call) == 0 || slowed) && getenv("MIVREL_BLOCK_DIR");
}

/* Whether `path` (absolute, or relative to `dirfd`'s folder or the current
 * one) names a file in the folder. */
static int InFolder(int dirfd, const char* path) {
  const char* dir = getenv("MIVREL_BLOCK_DIR");
  if (!dir || !path) return 0;
  char full[PATH_MAX * 2];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD || dirfd < 0) {
      if (!getcwd(base, sizeof base)) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return 0;
      base[n] = '\0';
    }
    snprintf(full, sizeof full, "%s/%s", base, path);
  }
  const size_t len = strlen(dir);
  if (strncmp(full, dir, len) != 0 || full[len] != '/') return 0;
  const char* name = full + len;
  while (*name == '/') ++name;
  const char* prefix = getenv("MIVREL_BLOCK_NAMES");
  if (!prefix) prefix = "slide";
  return !strchr(name, '/') && strncmp(name, prefix, strlen(prefix)) == 0;
}

static int FdInFolder(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return InFolder(AT_FDCWD, path);
}

/* Whether `fd` is the folder MIVREL_BLOCK_DIR itself. */
static int IsFolderFd(int fd) {
  const char* dir = getenv("MIVREL_BLOCK_DIR");
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (!dir || n <= 0) return 0;
  path[n] = '\0';
  return strcmp(path, dir) == 0;
}

static void Stall(void) {
  if (Slow()) {
    const char* ms = getenv("MIVREL_BLOCK_MS");
    const long n = ms ? atol(ms) : 20;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    nanosleep(&t, NULL);
    return;
  }
  const char* marks = getenv("MIVREL_BLOCK_MARKS");
  if (marks) {
    char mark[PATH_MAX];
    snprintf(mark, sizeof mark, "%s/%ld", marks, (long)syscall(SYS_gettid));
    int (*real_open)(const char*, int, ...) = dlsym(RTLD_NEXT, "open");
    const int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  for (;;) {
    struct timespec t = {3600, 0};
    nanosleep(&t, NULL);
  }
}

#define MODE_ARG(flags) \
  mode_t mode = 0; \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list ap; \
    va_start(ap, flags); \
    mode = va_arg(ap, mode_t); \
    va_end(ap); \
  }

#define OPEN_AT(name, dirfd, path, flags, mode)                                            \
  do {                                                                                     \
    if (Armed("open") && InFolder(dirfd, path)) Stall();                                    \
    int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, name);                      \
    return real(dirfd, path, flags, mode);                                                 \
  } while (0)

#define OPEN(name, path, flags, mode)                                                      \
  do {                                                                                     \
    if (Armed("open") && InFolder(AT_FDCWD, path)) Stall();                                 \
    int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, name);                           \
    return real(path, flags, mode);                                                        \
  } while (0)

int open(const char* path, int flags, ...) { MODE_ARG(flags) OPEN("open", path, flags, mode); }
int open64(const char* path, int flags, ...) { MODE_ARG(flags) OPEN("open64", path, flags, mode); }
int __open_2(const char* path, int flags) { OPEN("open", path, flags, 0); }
int __open64_2(const char* path, int flags) { OPEN("open64", path, flags, 0); }
int openat(int dirfd, const char* path, int flags, ...) { MODE_ARG(flags) OPEN_AT("openat", dirfd, path, flags, mode); }
int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags) OPEN_AT("openat64", dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t count) {
  if (Armed("read") && FdInFolder(fd)) Stall();
  ssize_t (*real)(int, void*, size_t) = dlsym(RTLD_NEXT, "read");
  return real(fd, buf, count);
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (Armed("read") && FdInFolder(fd)) Stall();
  ssize_t (*real)(int, void*, size_t, off_t) = dlsym(RTLD_NEXT, "pread");
  return real(fd, buf, count, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  if (Armed("read") && FdInFolder(fd)) Stall();
  ssize_t (*real)(int, void*, size_t, off_t) = dlsym(RTLD_NEXT, "pread64");
  return real(fd, buf, count, offset);
}

int stat(const char* path, struct stat* st) {
  if (Armed("stat") && InFolder(AT_FDCWD, path)) Stall();
  int (*real)(const char*, struct stat*) = dlsym(RTLD_NEXT, "stat");
  return real(path, st);
}
int stat64(const char* path, struct stat64* st) {
  if (Armed("stat") && InFolder(AT_FDCWD, path)) Stall();
  int (*real)(const char*, struct stat64*) = dlsym(RTLD_NEXT, "stat64");
  return real(path, st);
}

DIR* opendir(const char* path) {
  if (Armed("opendir") && InFolder(AT_FDCWD, path)) Stall();
  DIR* (*real)(const char*) = dlsym(RTLD_NEXT, "opendir");
  return real(path);
}

int lstat(const char* path, struct stat* st) {
  if (Armed("stat") && InFolder(AT_FDCWD, path)) Stall();
  int (*real)(const char*, struct stat*) = dlsym(RTLD_NEXT, "lstat");
  return real(path, st);
}
int lstat64(const char* path, struct stat64* st) {
  if (Armed("stat") && InFolder(AT_FDCWD, path)) Stall();
  int (*real)(const char*, struct stat64*) = dlsym(RTLD_NEXT, "lstat64");
  return real(path, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (Armed("stat") && InFolder(dirfd, path)) Stall();
  int (*real)(int, const char*, struct stat*, int) = dlsym(RTLD_NEXT, "fstatat");
  return real(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (Armed("stat") && InFolder(dirfd, path)) Stall();
  int (*real)(int, const char*, struct stat64*, int) = dlsym(RTLD_NEXT, "fstatat64");
  return real(dirfd, path, st, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (Armed("stat") && InFolder(dirfd, path)) Stall();
  int (*real)(int, const char*, int, unsigned, struct statx*) = dlsym(RTLD_NEXT, "statx");
  return real(dirfd, path, flags, mask, st);
}

struct dirent* readdir(DIR* d) {
  if (Armed("readdir") && IsFolderFd(dirfd(d))) Stall();
  struct dirent* (*real)(DIR*) = dlsym(RTLD_NEXT, "readdir");
  return real(d);
}
struct dirent64* readdir64(DIR* d) {
  if (Armed("readdir") && IsFolderFd(dirfd(d))) Stall();
  struct dirent64* (*real)(DIR*) = dlsym(RTLD_NEXT, "readdir64");
  return real(d);
}
ssize_t getdents64(int fd, void* buf, size_t count) {
  if (Armed("readdir") && IsFolderFd(fd)) Stall();
  ssize_t (*real)(int, void*, size_t) = dlsym(RTLD_NEXT, "getdents64");
  return real(fd, buf, count);
}

int fsync(int fd) {
  if (Armed("fsync") && FdInFolder(fd)) Stall();
  int (*real)(int) = dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}
int fdatasync(int fd) {
  if (Armed("fsync") && FdInFolder(fd)) Stall();
  int (*real)(int) = dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

int unlink(const char* path) {
  if (Armed("unlink") && InFolder(AT_FDCWD, path)) Stall();
  int (*real)(const char*) = dlsym(RTLD_NEXT, "unlink");
  return real(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if (Armed("unlink") && InFolder(dirfd, path)) Stall();
  int (*real)(int, const char*, int) = dlsym(RTLD_NEXT, "unlinkat");
  return real(dirfd, path, flags);
}
