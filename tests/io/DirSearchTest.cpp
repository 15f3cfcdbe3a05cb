// The folder listing a file dialog shows: which entries it takes, by kind
// and mask, and what it reads of each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/DirSearch.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

void SetModified(const std::string& path, int64_t seconds) {
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

TEST(ListFolderEntries, FoldersAndMatchingFilesWithWhatTheirLinksLeadTo) {
  test::TempDir dir;
  dir.Write("photo.JPG", std::string(1234, 'x'));
  dir.Write("notes.txt", std::string("text"));
  dir.Write(".hidden.jpg", std::string("x"));
  std::filesystem::create_directory(dir.File("trip"));
  std::filesystem::create_directory(dir.File(".cache"));
  ASSERT_EQ(symlink("trip", dir.File("to-trip").c_str()), 0);
  ASSERT_EQ(symlink("photo.JPG", dir.File("again.jpg").c_str()), 0);
  ASSERT_EQ(symlink("notes.txt", dir.File("notes.jpg").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.File("dangling.jpg").c_str()), 0);
  ASSERT_EQ(symlink("notes.txt", dir.File("link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
  SetModified(dir.File("photo.JPG"), 1700000000);
  SetModified(dir.File("trip"), 1600000000);

  struct Want {
    bool folder;
    int64_t size, modified;  // -1: any
  };
  struct Case {
    std::vector<std::string> masks;
    std::map<std::string, Want> listed;
  };
  const Want trip{true, -1, 1600000000}, photo{false, 1234, 1700000000};
  const std::vector<Case> cases = {
      // A link is listed as what it leads to, with its target's size and time;
      // a dangling one, a FIFO and hidden entries are not listed at all.
      {{"*.jpg"},
       {{"trip", trip}, {"to-trip", trip}, {"photo.JPG", photo}, {"again.jpg", photo}, {"notes.jpg", {false, 4, -1}}}},
      {{"*.txt", "*.jpg"},
       {{"trip", trip},
        {"to-trip", trip},
        {"photo.JPG", photo},
        {"again.jpg", photo},
        {"notes.jpg", {false, 4, -1}},
        {"notes.txt", {false, 4, -1}},
        {"link.txt", {false, 4, -1}}}},
      // No mask: the folders only.
      {{}, {{"trip", trip}, {"to-trip", trip}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks.empty() ? std::string("no mask") : c.masks.back());
    std::map<std::string, FolderEntry> got;
    for (FolderEntry& e : ListFolderEntries(dir.Path(), c.masks)) got[e.name] = e;
    std::vector<std::string> names, wanted;
    for (const auto& [name, e] : got) names.push_back(name);
    for (const auto& [name, w] : c.listed) wanted.push_back(name);
    EXPECT_EQ(names, wanted);
    for (const auto& [name, w] : c.listed) {
      if (!got.count(name)) continue;
      const FolderEntry& e = got[name];
      SCOPED_TRACE(name);
      EXPECT_TRUE(e.statted);
      EXPECT_EQ(e.folder, w.folder);
      if (w.size >= 0) {
        EXPECT_EQ(e.size, w.size);
      }
      if (w.modified >= 0) {
        EXPECT_EQ(e.modified, w.modified);
      }
    }
  }
}

TEST(ListFolderEntries, AFolderThatCannotBeReadOrARaisedCancelListsNothing) {
  test::TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) dir.Write(name, std::string("x"));
  EXPECT_EQ(ListFolderEntries(dir.Path(), {"*"}).size(), 3u);
  EXPECT_TRUE(ListFolderEntries(dir.File("missing"), {"*"}).empty());
  EXPECT_TRUE(ListFolderEntries(dir.File("a.jpg"), {"*"}).empty());
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(ListFolderEntries(dir.Path(), {"*"}, &cancelled).empty()) << "nobody wants a cancelled read";
}

}  // namespace
}  // namespace mivrel
