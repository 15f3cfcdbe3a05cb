// Directory search by wildcard pattern, as the slide list needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/MappedBuffer.h"

namespace mivrel {

// Matches `name` against a pattern of "*" (any run) and "?" (one character),
// ASCII letters compared without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names in `dir` that are regular files (after following a link), not
// hidden (names starting with "."), in directory order.
std::vector<std::string> ListPlainFiles(const std::string& dir);

// One entry of a folder as a file dialog lists it. Size and time are those
// of the entry a link leads to; zero, with `statted` false, where the entry
// could not be examined.
struct FolderEntry {
  std::string name;  // the name's own bytes
  bool folder = false;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
  bool statted = false;
};

// What a file dialog lists of `dir`: its folders and the regular files whose
// names match one of `masks` (WildcardMatch), after following a link, none
// hidden, in directory order. It may block as long as the folder's storage
// does: call it beside the GUI thread. `cancel`, when set, ends the read
// early with what was found so far, which nobody wants then.
std::vector<FolderEntry> ListFolderEntries(const std::string& dir, const std::vector<std::string>& masks,
                                           const std::atomic<bool>* cancel = nullptr);

// The same names packed into one buffer, each followed by a zero byte, with
// where each starts: a folder of a million names in a few allocations.
struct PackedNames {
  MappedBuffer bytes;
  std::vector<uint32_t> starts;
  size_t Count() const { return starts.size(); }
  std::string_view Name(size_t i) const {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : bytes.Size() - 1;
    return bytes.View().substr(starts[i], end - starts[i]);
  }
};
PackedNames ListPlainFilesPacked(const std::string& dir);

// What proves, without reading a folder again, that its names are still the
// ones a read found: the folder (device and inode) and its change time, which
// every change of its entries moves on. Taken only where that proof holds:
// a local file system that keeps the change time itself, a change time that
// lay at least kFolderSettledSeconds in the past when the read began (so a
// later change, even within the file system's granularity, gets another
// one), unchanged over the whole read, and no entry whose kind came from
// following a link (a link's target changes without its folder). A change
// time of whole seconds settles after two seconds, a finer one after
// kFolderSettleMs, which the stamped read waits for (the program's own
// write probe has just changed the start-up folder).
struct FolderStamp {
  uint64_t device = 0, inode = 0;
  int64_t ctimeSeconds = 0, ctimeNanoseconds = 0;
  // The wall clock less the monotonic one when the read began, in
  // nanoseconds: a clock set back since then voids the proof.
  int64_t clockOffset = 0;
};
inline constexpr int kFolderSettleMs = 50;

// ListPlainFilesPacked, and in `stamp` the proof that the names are still
// these, when it holds (else nothing). `cancel`, when set, ends the wait
// for the change time to settle (no stamp then).
PackedNames ListPlainFilesStamped(const std::string& dir, std::optional<FolderStamp>& stamp,
                                  const std::atomic<bool>* cancel = nullptr);

// Whether `dir` is still the folder `stamp` was taken of, unchanged since:
// a read of it now finds the names the stamped read found.
bool FolderUnchangedSince(const std::string& dir, const FolderStamp& stamp);

}  // namespace mivrel
