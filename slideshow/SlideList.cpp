#include "slideshow/SlideList.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "platform/Collation.h"
#include "platform/DirSearch.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

namespace mivrel {

namespace {
// The hourglass shows once a read has collected more names than this.
constexpr size_t kBusyCursorAfter = 100;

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
}  // namespace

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
  // Folder names are case-sensitive here, so "the same folder" means the same text.
  if (dir == directory_) return;
  directory_ = SetCurrentDir(dir) ? GetCurrentDir() : dir;
  if (created_) ReadFolder();
}

void TFileListBox::ReadFolder() {
  SetCurrentDir(directory_);  // a failure is not reported; the read then finds nothing
  items_.clear();
  keys_.clear();
  itemIndex_ = -1;
  ++generation_;
  filledDirectly_ = false;

  const std::vector<std::string> names = ListPlainFiles(directory_);
  bool busy = false;
  auto endBusy = [&] {
    if (busy && SetBusy) SetBusy(false);
    busy = false;
  };
  try {
    // Collect per pattern, left to right (a name matching two patterns is
    // listed twice), then one stable sort on collation keys: O(n log n).
    std::vector<const std::string*> found;
    for (const std::string& pattern : SplitMask(mask_)) {
      for (const std::string& name : names) {
        if (!WildcardMatch(pattern, name)) continue;
        found.push_back(&name);
        if (found.size() == kBusyCursorAfter + 1 && SetBusy) {
          busy = true;
          SetBusy(true);
        }
      }
    }
    std::vector<std::string> keys;
    keys.reserve(found.size());
    const Collator& coll = Collator::Default();
    for (const std::string* name : found) keys.push_back(coll.SortKey(*name));
    std::vector<size_t> order(found.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    items_.reserve(found.size());
    keys_.reserve(found.size());
    for (size_t i : order) {
      items_.push_back(*found[i]);
      keys_.push_back(std::move(keys[i]));
    }
  } catch (const std::bad_alloc&) {
    endBusy();
    throw EListError();
  }
  endBusy();
  if (OnChange) OnChange();
}

TDirectoryListBox::TDirectoryListBox(TFileListBox& fileList)
    : FileList(fileList), directory_(fileList.Directory()) {}

void TDirectoryListBox::ApplyChosenPath(const std::string& path) {
  if (path.empty() || path == directory_) return;
  std::string folder = ExtractFileDir(path);
  const std::string name = ExtractFileName(path);
  if (folder.empty()) folder.assign(1, '.');
  if (name.find_first_of("*?") == std::string::npos && !name.empty() && !FileExists(JoinPath(folder, name)))
    folder = JoinPath(folder, name);  // a name that is no file is taken for a sub-folder
  if (SetCurrentDir(folder)) directory_ = GetCurrentDir();

  const bool differs = FileList.Directory() != directory_;
  FileList.SetDirectory(directory_);
  if (!differs && FileList.Created() && FileList.FilledDirectly()) FileList.ReadFolder();
  if (OnChange) OnChange();
}

}  // namespace mivrel
