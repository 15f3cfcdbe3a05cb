#include "slideshow/SlideList.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <string_view>
#include <exception>

#include "base/Collation.h"
#include "base/ThreadPool.h"
#include "base/UsableCores.h"
#include "io/ContentDigest.h"
#include "io/DirSearch.h"
#include "base/Errors.h"
#include "io/Paths.h"
#include "protect/SlideListEntry.h"

namespace mivrel {

namespace {
// The hourglass shows once a read has collected more names than this.
constexpr size_t kBusyCursorAfter = 100;
// Keys are made on several threads from this many names on, by at most so many.
constexpr size_t kParallelKeysFrom = 4096;
constexpr unsigned kMaxKeyThreads = 8;

std::vector<std::string> SplitMask(const std::string& mask) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t semi = mask.find(';', start);
    std::string part = mask.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!part.empty()) out.push_back(std::move(part));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}
// The positions of `found` in the order of their names' collation keys,
// equal keys in position order. The keys are made on several threads into
// one buffer per thread, exactly as long as they are, and dropped once sorted.
std::vector<uint32_t> SortedByKey(const PackedNames& names, const std::vector<uint32_t>& found) {
  const size_t n = found.size();
  // One name or none is in order already; no collator is made for it.
  if (n <= 1) return std::vector<uint32_t>(n, 0);
  const Collator& coll = Collator::Default();
  const unsigned threads =
      n < kParallelKeysFrom ? 1u : std::clamp(UsableCores(), 1u, kMaxKeyThreads);
  const size_t chunk = (n + threads - 1) / std::max(1u, threads);
  struct KeyRef {
    uint32_t offset, length;
  };
  std::vector<KeyRef> refs(n);
  std::vector<MappedBuffer> arenas(threads);
  std::vector<std::exception_ptr> failed(threads);
  auto makeKeys = [&](unsigned t) {
    try {
      MappedBuffer& arena = arenas[t];
      std::string key;
      const size_t end = std::min(n, (t + 1) * chunk);
      for (size_t k = t * chunk; k < end; ++k) {
        key.clear();
        coll.AppendSortKey(names.Name(found[k]), key);
        if (arena.Size() + key.size() > UINT32_MAX) throw std::bad_alloc();
        refs[k] = {static_cast<uint32_t>(arena.Size()), static_cast<uint32_t>(key.size())};
        arena.Append(key);
      }
    } catch (...) {
      failed[t] = std::current_exception();
    }
  };
  ParallelFor(threads, threads, [&](size_t t) { makeKeys(static_cast<unsigned>(t)); });
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);

  auto key = [&](uint32_t k) { return arenas[k / chunk].View().substr(refs[k].offset, refs[k].length); };
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = key(a).compare(key(b));
    return c != 0 ? c < 0 : a < b;
  });
  return order;
}

// The entries of a folder read: the names `mask` matches, sorted. The
// packed names' pages go back as they are copied out.
void SortedEntries(PackedNames& names, const std::string& mask, const std::function<void(bool)>& setBusy,
                   std::vector<std::string>& items) {
  bool busy = false;
  auto endBusy = [&] {
    if (busy && setBusy) setBusy(false);
    busy = false;
  };
  try {
    // Collect per pattern, left to right (a name matching two patterns is
    // listed twice), then one sort on collation keys, ties in that order.
    std::vector<uint32_t> found;
    std::vector<size_t> segments;  // where each pattern's names start in `found`
    for (const std::string& pattern : SplitMask(mask)) {
      segments.push_back(found.size());
      for (size_t i = 0; i < names.Count(); ++i) {
        if (!WildcardMatch(pattern, names.Name(i))) continue;
        found.push_back(static_cast<uint32_t>(i));
        if (found.size() == kBusyCursorAfter + 1 && setBusy) {
          busy = true;
          setBusy(true);
        }
      }
    }
    // Where each found name goes in the sorted list.
    std::vector<uint32_t> rank(found.size());
    {
      const std::vector<uint32_t> order = SortedByKey(names, found);
      for (size_t j = 0; j < order.size(); ++j) rank[order[j]] = static_cast<uint32_t>(j);
    }
    // The names are copied out in folder order (each pattern's names are in
    // that order: merge them), and the packed names' pages go back as they
    // are passed, so the copies and the packed names never weigh twice.
    items.resize(found.size());
    std::vector<size_t> cursor = segments;
    segments.push_back(found.size());
    for (;;) {
      size_t best = cursor.size();
      for (size_t p = 0; p < cursor.size(); ++p)
        if (cursor[p] < segments[p + 1] && (best == cursor.size() || found[cursor[p]] < found[cursor[best]])) best = p;
      if (best == cursor.size()) break;
      const size_t k = cursor[best]++;
      items[rank[k]].assign(names.Name(found[k]));
      names.bytes.ReleaseBefore(names.starts[found[k]]);
    }
  } catch (const std::bad_alloc&) {
    items.clear();
    endBusy();
    throw EListError();
  }
  endBusy();
}

Sha256Digest NamesDigest(const PackedNames& names) {
  return ContentDigest(reinterpret_cast<const uint8_t*>(names.bytes.View().data()), names.bytes.Size());
}

}  // namespace

FolderListing ReadFolderListing(const std::string& dir, const std::string& mask, const std::atomic<bool>* cancel) {
  FolderListing out;
  out.directory = dir;
  out.mask = mask;
  PackedNames names = ListPlainFilesStamped(dir, out.stamp, cancel);
  out.names = NamesDigest(names);
  SortedEntries(names, mask, nullptr, out.items);
  return out;
}

TFileListBox::TFileListBox() : directory_(GetCurrentDir()) {}

void TFileListBox::EnsureCreated() {
  if (created_) return;
  created_ = true;
  ReadFolder();
}

int TFileListBox::ItemIndex() {
  EnsureCreated();
  return itemIndex_;
}

int TFileListBox::Count() {
  EnsureCreated();
  return static_cast<int>(items_.size());
}

const std::string& TFileListBox::Item(int i) {
  EnsureCreated();
  return items_.at(static_cast<size_t>(i));
}

void TFileListBox::SetItemIndex(int i) {
  EnsureCreated();
  if (i == itemIndex_) return;
  if (i < 0 || i >= static_cast<int>(items_.size())) return;
  itemIndex_ = i;
}

void TFileListBox::Clear() {
  EnsureCreated();
  items_.clear();
  keys_.clear();
  itemIndex_ = -1;
  ++generation_;
  filledDirectly_ = true;
}

int TFileListBox::Add(const std::string& text) {
  EnsureCreated();
  filledDirectly_ = true;
  ++generation_;
  try {
    // Into an empty list an entry goes first, with no key: the next Add
    // makes the keys, as after a folder read.
    if (items_.empty()) {
      keys_.clear();
      items_.push_back(text);
      return 0;
    }
    // A folder read keeps no keys (a million of them would outweigh the
    // names); the first Add after one makes them.
    if (keys_.size() != items_.size()) {
      keys_.clear();
      keys_.reserve(items_.size() + 1);
      for (const std::string& item : items_) keys_.push_back(Collator::Default().SortKey(item));
    }
    std::string key = Collator::Default().SortKey(text);
    // After equal entries, so entries that compare equal keep their order of adding.
    const auto at = std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
    keys_.insert(keys_.begin() + at, std::move(key));
    try {
      items_.insert(items_.begin() + at, text);
    } catch (...) {
      keys_.erase(keys_.begin() + at);
      throw;
    }
    return static_cast<int>(at);
  } catch (const std::bad_alloc&) {
    throw EListError();
  }
}

void TFileListBox::SetMask(const std::string& mask) {
  if (mask == mask_) return;
  mask_ = mask;
  if (created_) ReadFolder();
}

void TFileListBox::SetDirectory(const std::string& dir) {
  // Folder names differ by letter case on this system, so "the same folder" means the same text.
  if (dir == directory_) return;
  std::optional<std::string> entered = RunBeside([dir] { return EnteredFolder(dir); });
  if (!entered) return;
  directory_ = std::move(*entered);
  if (created_) ReadFolder();
}

std::string EnteredFolder(const std::string& dir) { return SetCurrentDir(dir) ? GetCurrentDir() : dir; }

std::vector<std::string> ListedEntries(const std::string& dir, const std::string& mask,
                                       const std::shared_ptr<FolderListing>& ahead,
                                       const std::function<void(bool)>& setBusy) {
  SetCurrentDir(dir);  // a failure is not reported; the read then finds nothing
  // Sorting is a pure function of the names and the mask: a listing made
  // ahead from exactly the names a read now finds is the one a sort now
  // would make. A folder unchanged since the listing's read holds those
  // names; else the folder is listed and its names compared.
  const bool sameRead = ahead && ahead->directory == dir && ahead->mask == mask;
  if (sameRead && ahead->stamp && FolderUnchangedSince(dir, *ahead->stamp)) return std::move(ahead->items);
  PackedNames names = ListPlainFilesPacked(dir);
  if (sameRead && ahead->names == NamesDigest(names)) return std::move(ahead->items);
  std::vector<std::string> items;
  SortedEntries(names, mask, setBusy, items);
  return items;
}

void TFileListBox::ReadFolder() {
  items_.clear();
  keys_.clear();
  itemIndex_ = -1;
  ++generation_;
  filledDirectly_ = false;
  // A wait beside the GUI thread shows the busy pointer itself; the work
  // must not call back into the GUI.
  std::function<void(bool)> busy = RunWork ? nullptr : SetBusy;
  std::optional<std::vector<std::string>> items =
      RunBeside([dir = directory_, mask = mask_, ahead = Presorted ? Presorted() : nullptr, busy] {
        return ListedEntries(dir, mask, ahead, busy);
      });
  if (!items) return;
  items_ = std::move(*items);
  if (OnChange) OnChange();
}

TDirectoryListBox::TDirectoryListBox(TFileListBox& fileList)
    : FileList(fileList), directory_(fileList.Directory()) {}

std::optional<std::string> ChosenFolderOf(const std::string& path) {
  std::string folder = ExtractFileDir(path);
  const std::string name = ExtractFileName(path);
  if (folder.empty()) folder.assign(1, '.');
  if (name.find_first_of("*?") == std::string::npos && !name.empty() && !FileExists(JoinPath(folder, name)))
    folder = JoinPath(folder, name);  // a name that is no file is taken for a sub-folder
  if (!SetCurrentDir(folder)) return std::nullopt;
  return GetCurrentDir();
}

void TDirectoryListBox::ApplyChosenPath(const std::string& path) {
  if (path.empty() || path == directory_) return;
  std::optional<std::optional<std::string>> chosen = FileList.RunBeside([path] { return ChosenFolderOf(path); });
  if (!chosen) return;
  if (*chosen) directory_ = std::move(**chosen);

  const bool differs = FileList.Directory() != directory_;
  FileList.SetDirectory(directory_);
  if (FileList.Abandoned()) return;
  if (!differs && FileList.Created() && FileList.FilledDirectly()) FileList.ReadFolder();
  if (FileList.Abandoned()) return;
  if (OnChange) OnChange();
}

}  // namespace mivrel
