#include "tools/WorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"

namespace mivrel::tool {

namespace {

constexpr const char kPrefix[] = "mivrel-tool-";
constexpr size_t kRandomPart = 6;  // mkdtemp's XXXXXX

UniqueFd OpenFolder(int at, const char* name) {
  return UniqueFd(OpenAtRetrying(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The pid in "mivrel-tool-PID-XXXXXX"; 0 when the name is not one of ours.
pid_t PidInName(const std::string& name) {
  const size_t start = sizeof kPrefix - 1;
  if (name.compare(0, start, kPrefix) != 0 || name.size() < start + 2 + kRandomPart) return 0;
  const size_t dash = name.size() - kRandomPart - 1;
  if (name[dash] != '-' || dash == start || dash - start > 9) return 0;
  pid_t pid = 0;
  for (size_t i = start; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return 0;
  return pid;
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool Gone(pid_t pid) { return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH; }

// The folder `name` in `tmp`, if it is an abandoned one of ours: emptied
// of its files and removed.
void SweepOne(int tmp, const std::string& name) {
  const pid_t pid = PidInName(name);
  struct stat st;
  if (pid <= 0 || !Gone(pid) || fstatat(tmp, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid())
    return;
  UniqueFd folder = OpenFolder(tmp, name.c_str());
  struct stat held;
  // The one looked at, and no run holds it (a lock dies with its process,
  // also in another pid namespace, where the pid says nothing).
  if (!folder || fstat(folder.Get(), &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev ||
      flock(folder.Get(), LOCK_EX | LOCK_NB) != 0)
    return;
  for (const std::string& file : NamesIn(folder.Get())) {
    struct stat fst;
    if (fstatat(folder.Get(), file.c_str(), &fst, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(fst.st_mode))
      unlinkat(folder.Get(), file.c_str(), 0);
  }
  // A folder that is not empty now (a subfolder nobody expects) stays.
  unlinkat(tmp, name.c_str(), AT_REMOVEDIR);
}

// Whether the names in `folder` are as their owners left them: nobody but
// us and root may rename in it (it is ours or root's, and others may not
// write in it, or the sticky bit keeps their hands off our entries). Where
// others may rename, a folder of ours may have been given a swept name.
bool OnlyOwnersRenameIn(int folder) {
  struct stat st;
  return fstat(folder, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

void SweepIn(const std::string& base) {
  UniqueFd tmp = OpenFolder(AT_FDCWD, base.c_str());
  if (!tmp || !OnlyOwnersRenameIn(tmp.Get())) return;
  for (const std::string& name : NamesIn(tmp.Get()))
    if (PidInName(name) > 0) SweepOne(tmp.Get(), name);
}

}  // namespace

PrivateWorkDir::PrivateWorkDir()
    : path_(MakePrivateTempDir(kPrefix + std::to_string(getpid()) + "-")) {
  if (path_.empty()) throw EFCreateError("mivrel-tool-XXXXXX");
  lock_ = OpenFolder(AT_FDCWD, path_.c_str());
  // Without a lock (a file system that has none) the folder is simply never swept.
  if (lock_) (void)flock(lock_.Get(), LOCK_EX | LOCK_NB);
}

PrivateWorkDir::~PrivateWorkDir() {
  DeleteFile(JoinPath(path_, kTempBmpName));
  DeleteFile(JoinPath(path_, kTempJpgName));
  ::rmdir(path_.c_str());
}

void SweepAbandonedWorkDirs() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string first = tmp && *tmp ? tmp : "/tmp";
  SweepIn(first);
  if (first != "/tmp") SweepIn("/tmp");
}

}  // namespace mivrel::tool
