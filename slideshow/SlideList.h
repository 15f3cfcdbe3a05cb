// The slide list: the hidden file list FileListBox1 and its folder selector
// DirectoryListBox1. Entries are kept in case-insensitive, locale-aware
// alphabetical order; a folder read fills them from the listed folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "image/SlideKind.h"
#include "io/ContentDigest.h"
#include "io/DirSearch.h"

namespace mivrel {

// A folder read as a pure value, so that it can be made off the GUI thread:
// the entries that a read of `directory` with `mask` gives, and the digest
// of the names it found (in directory order) that they were made from, and
// where it can be had, the proof that the folder still holds those names.
struct FolderListing {
  std::string directory, mask;
  Sha256Digest names{};
  std::optional<FolderStamp> stamp;
  std::vector<std::string> items;
};
// Lists `dir`, keeps what `mask` matches and sorts it, as ReadFolder does.
// Throws EListError when memory runs out. `cancel` ends the wait for the
// folder's stamp (ListPlainFilesStamped).
FolderListing ReadFolderListing(const std::string& dir, const std::string& mask,
                                const std::atomic<bool>* cancel = nullptr);

// What a folder read does on storage, as a pure function of its inputs so
// that it can run beside the GUI thread: enters `dir` (a failure is
// ignored) and gives its entries for `mask`, sorted. A listing made ahead
// from exactly the names the folder holds now gives its entries instead:
// proved by its stamp (the folder unchanged since), else by listing the
// folder and comparing the names' digest; they are then moved out of it.
// `setBusy` hourglass on and off around long sorts, or null.
std::vector<std::string> ListedEntries(const std::string& dir, const std::string& mask,
                                       const std::shared_ptr<FolderListing>& ahead,
                                       const std::function<void(bool)>& setBusy);
// The folder `dir` stands for once entered, as the current directory then
// reports it; `dir` itself when it cannot be entered.
std::string EnteredFolder(const std::string& dir);
// The folder a chosen path names (its own folder, or for a name that is no
// file, that name taken as a sub-folder), entered and as the current
// directory then reports it; nothing when it cannot be entered.
std::optional<std::string> ChosenFolderOf(const std::string& path);

class TFileListBox {
 public:
  TFileListBox();

  // Reading or changing entries or the index creates the list first, which
  // reads the folder (with its OnChange).
  int ItemIndex();
  int Count();
  const std::string& Item(int i);
  // Entry i becomes current; an i outside 0..count-1 is refused. Never sends OnChange.
  void SetItemIndex(int i);
  void Clear();
  // Inserts at the sorted place (after equal entries) and returns that place.
  int Add(const std::string& text);

  const std::string& Mask() const { return mask_; }
  // A different mask (exact comparison) is stored and, once created, the folder read.
  void SetMask(const std::string& mask);
  const std::string& Directory() const { return directory_; }
  // A different folder (exact text: folder names differ by letter case
  // here): change to it, take the current directory as reported, read it
  // once created.
  void SetDirectory(const std::string& dir);
  bool Created() const { return created_; }
  bool FilledDirectly() const { return filledDirectly_; }
  // Entries without creating the list (for the shell and tests).
  const std::vector<std::string>& Items() const { return items_; }

  // Bumped by every change of the entries, so others can tell a refill.
  uint64_t Generation() const { return generation_; }
  // The current index without creating the list.
  int CurrentIndex() const { return itemIndex_; }

  // Reads the listed folder now.
  void ReadFolder();

  // Runs the storage half of a read (the folder's listing, entering a
  // folder, the existence test), which touches nothing of the list, and
  // returns once it has ended: here by default; the form runs it beside the
  // GUI thread. False when the program is closing: the work is abandoned,
  // the list takes nothing from it, and no OnChange follows.
  std::function<bool(const std::function<void()>&)> RunWork;
  // A read was abandoned because the program is closing: the handler that
  // caused it returns at once.
  bool Abandoned() const { return abandoned_; }
  // `work()` through RunWork: its value, or nothing once abandoned. An
  // exception escaping it is raised here. `work` must own all it touches.
  template <class Work>
  auto RunBeside(Work work) -> std::optional<std::invoke_result_t<Work&>> {
    auto value = std::make_shared<std::optional<std::invoke_result_t<Work&>>>();
    const std::function<void()> run = [value, work]() mutable { value->emplace(work()); };
    if (!RunWork) {
      run();
    } else if (!RunWork(run)) {
      abandoned_ = true;
      return std::nullopt;
    }
    return std::move(*value);
  }

  std::function<void()> OnChange;
  // Hourglass on (true) and back off (false) around long reads made here
  // (without RunWork: a wait beside the GUI thread shows the busy pointer
  // itself).
  std::function<void(bool)> SetBusy;
  // A listing made ahead, or nothing. A folder read takes the listing's
  // entries only when they were made from exactly the names it finds, in
  // the same folder with the same mask: proved by the listing's stamp
  // (the folder unchanged since), else by listing the folder itself.
  // Its entries are moved out when taken.
  std::function<std::shared_ptr<FolderListing>()> Presorted;

 private:
  void EnsureCreated();

  std::string directory_;
  std::string mask_ = SlideListMask(false);
  std::vector<std::string> items_;
  std::vector<std::string> keys_;  // collation keys, parallel to items_
  int itemIndex_ = -1;
  uint64_t generation_ = 0;
  bool created_ = false;
  bool filledDirectly_ = false;
  bool abandoned_ = false;
};

class TDirectoryListBox {
 public:
  explicit TDirectoryListBox(TFileListBox& fileList);
  const std::string& Directory() const { return directory_; }
  // Applies the full path of a file the user chose: its folder (or, for a
  // name that exists as no file, that name taken as a sub-folder) becomes the
  // listed folder; then OnChange.
  void ApplyChosenPath(const std::string& path);

  TFileListBox& FileList;
  std::function<void()> OnChange;

 private:
  std::string directory_;
};

}  // namespace mivrel
