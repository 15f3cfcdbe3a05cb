#include "io/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace mivrel {

namespace {
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Length of the UTF-8 character starting at s[i], so "?" takes a whole one.
size_t CharLength(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}
}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one backtrack point per "*": linear in practice.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
int64_t ClockOffset() {
  timespec real, mono;
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  return (static_cast<int64_t>(real.tv_sec) - mono.tv_sec) * 1000000000 + (real.tv_nsec - mono.tv_nsec);
}

bool SameChange(const struct stat& st, const FolderStamp& stamp) {
  return static_cast<uint64_t>(st.st_dev) == stamp.device && static_cast<uint64_t>(st.st_ino) == stamp.inode &&
         st.st_ctim.tv_sec == stamp.ctimeSeconds && st.st_ctim.tv_nsec == stamp.ctimeNanoseconds;
}

// File systems that set a folder's change time themselves, at every change
// of its entries, and report it without caching (no network file system).
bool KeepsChangeTime(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The stamp of the open folder `fd` once its change time has settled: when
// it lies far enough in the past that any later change gets another one. A
// change time of whole seconds may come from a file system that keeps
// nothing finer: it settles only after two seconds. A finer one settles
// after kFolderSettleMs (well above the kernel's clock tick, by which file
// times lag); that short wait is taken here once (a folder that keeps
// changing gets no stamp), unless `cancel` is set.
std::optional<FolderStamp> SettledStamp(int fd, const std::atomic<bool>* cancel) {
  if (!KeepsChangeTime(fd)) return std::nullopt;
  for (bool waited = false;; waited = true) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FolderStamp stamp;
    stamp.clockOffset = ClockOffset();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t settle = st.st_ctim.tv_nsec == 0 ? int64_t{2000000000} : int64_t{kFolderSettleMs} * 1000000;
    const int64_t left = Nanoseconds(st.st_ctim) + settle - Nanoseconds(now);
    if (left > 0) {
      if (waited || left > int64_t{kFolderSettleMs} * 1000000 || (cancel && cancel->load())) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::nanoseconds(left));
      continue;
    }
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.ctimeSeconds = st.st_ctim.tv_sec;
    stamp.ctimeNanoseconds = st.st_ctim.tv_nsec;
    return stamp;
  }
}

// Calls take(name) for every plain, not hidden file of `dir`, in directory
// order. With `stamp`, the proof that these are still its names (or nothing).
template <class Take>
void ForEachPlainFile(const std::string& dir, Take take, std::optional<FolderStamp>* stamp = nullptr,
                      const std::atomic<bool>* cancel = nullptr) {
  if (stamp) stamp->reset();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const int dfd = dirfd(d);
  std::optional<FolderStamp> before;
  if (stamp) before = SettledStamp(dfd, cancel);
  bool followed = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      followed = true;
      struct stat st;
      regular = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) take(e->d_name);
  }
  if (before && !followed) {
    struct stat after;
    if (fstat(dfd, &after) == 0 && SameChange(after, *before)) *stamp = before;
  }
  closedir(d);
}
}  // namespace

std::vector<FolderEntry> ListFolderEntries(const std::string& dir, const std::vector<std::string>& masks,
                                           const std::atomic<bool>* cancel) {
  std::vector<FolderEntry> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  const int dfd = dirfd(d);
  const auto wanted = [&](const char* name) {
    return std::any_of(masks.begin(), masks.end(), [&](const std::string& m) { return WildcardMatch(m, name); });
  };
  while (dirent* e = readdir(d)) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    if (e->d_name[0] == '.') continue;
    const bool known = e->d_type != DT_LNK && e->d_type != DT_UNKNOWN;
    // Only folders and files the masks take are examined: a folder of many
    // other files costs no call per file.
    if (known && e->d_type != DT_DIR && !(e->d_type == DT_REG && wanted(e->d_name))) continue;
    struct stat st;
    const bool statted = fstatat(dfd, e->d_name, &st, 0) == 0;
    FolderEntry entry;
    if (known) {
      entry.folder = e->d_type == DT_DIR;
    } else if (statted && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && wanted(e->d_name)))) {
      entry.folder = S_ISDIR(st.st_mode);
    } else {
      continue;
    }
    entry.name = e->d_name;
    if (statted) {
      entry.size = st.st_size;
      entry.modified = st.st_mtim.tv_sec;
      entry.statted = true;
    }
    out.push_back(std::move(entry));
  }
  closedir(d);
  return out;
}

std::vector<std::string> ListPlainFiles(const std::string& dir) {
  std::vector<std::string> out;
  ForEachPlainFile(dir, [&](const char* name) { out.emplace_back(name); });
  return out;
}

namespace {
PackedNames Packed(const std::string& dir, std::optional<FolderStamp>* stamp, const std::atomic<bool>* cancel) {
  PackedNames out;
  ForEachPlainFile(
      dir,
      [&](const char* name) {
        // Starts are 32-bit: names beyond 4 GiB in all are more than a list can hold.
        if (out.bytes.Size() > UINT32_MAX - 4096) throw std::bad_alloc();
        out.starts.push_back(static_cast<uint32_t>(out.bytes.Size()));
        out.bytes.Append(name, std::strlen(name) + 1);
      },
      stamp, cancel);
  out.starts.shrink_to_fit();
  return out;
}
}  // namespace

PackedNames ListPlainFilesPacked(const std::string& dir) { return Packed(dir, nullptr, nullptr); }

PackedNames ListPlainFilesStamped(const std::string& dir, std::optional<FolderStamp>& stamp,
                                  const std::atomic<bool>* cancel) {
  return Packed(dir, &stamp, cancel);
}

bool FolderUnchangedSince(const std::string& dir, const FolderStamp& stamp) {
  // A clock set back by the settling time could give a later change the
  // very change time stamped: a step of half of it voids the stamp (the
  // clock tick, by which file times lag, is a fifth of it at most).
  const int64_t drift = ClockOffset() - stamp.clockOffset;
  const int64_t most = int64_t{kFolderSettleMs} * 1000000 / 2;
  if (drift < -most || drift > most) return false;
  struct stat st;
  return stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && SameChange(st, stamp);
}

}  // namespace mivrel
