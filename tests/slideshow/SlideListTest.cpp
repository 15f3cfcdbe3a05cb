#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Collation.h"
#include "io/DirSearch.h"
#include "io/Paths.h"
#include "slideshow/SlideList.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

class SlideListTest : public ::testing::Test {
 protected:
  test::CwdGuard cwd;
  test::TempDir dir;
  void Touch(const std::string& name) { dir.Write(name, std::string("x")); }
  // A list over `dir`, created by its first use.
  void Point(TFileListBox& list) {
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    list.SetDirectory(dir.Path());
  }
};

TEST(WildcardMatch, StarsQuestionMarksAndCase) {
  struct Case { const char* pattern; const char* name; bool match; } cases[] = {
      {"*.jpg", "a.jpg", true},   {"*.jpg", "b.JPG", true},   {"*.JPG", "c.jpg", true},
      {"*.jpg", "a.jpeg", false}, {"*.jpg", "a.jpg.bak", false}, {"*.jpg", ".jpg", true},
      {"?.bmp", "x.bmp", true},   {"?.bmp", "xy.bmp", false}, {"?.bmp", "写.bmp", true},
      {"*", "", true},            {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false},
      {"*.jpeg", "photo.Jpeg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(SlideListTest, FolderReadSortsCaseInsensitivelyAndSkipsHiddenFilesAndFolders) {
  for (const char* n : {"c.bmp", "b.JPG", "A.jpg", ".hidden.jpg", "notes.txt", "D.jpeg", "aa.BMP"}) Touch(n);
  ASSERT_EQ(mkdir(dir.File("folder.jpg").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.File("c.bmp").c_str(), dir.File("link.bmp").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("folder.jpg").c_str(), dir.File("dirlink.jpg").c_str()), 0);
  TFileListBox list;
  Point(list);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"A.jpg", "aa.BMP", "b.JPG", "c.bmp", "D.jpeg", "link.bmp"}));
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_FALSE(list.FilledDirectly());
}

// Under the C locale ICU's default collation sorted capitals before every
// small letter; the order must stay case-insensitive whatever the locale.
TEST(Collator, CaseInsensitiveUnderEveryLocale) {
  for (const char* locale : {"en_US_POSIX", "", "ja_JP", "en_US", "de_DE"}) {
    const Collator coll(locale);
    EXPECT_LT(coll.SortKey("a.jpg"), coll.SortKey("B.jpg")) << locale;
    EXPECT_LT(coll.SortKey("B.jpg"), coll.SortKey("c.jpg")) << locale;
    EXPECT_EQ(coll.SortKey("Photo.JPG"), coll.SortKey("photo.jpg")) << locale;
    EXPECT_LT(coll.SortKey("00009x"), coll.SortKey("00010a")) << locale;
  }
}

TEST_F(SlideListTest, CreatedOnFirstUseWithOneChangeNotification) {
  Touch("a.jpg");
  TFileListBox list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  Point(list);
  list.SetMask("*.jpg");  // not created yet: only stored
  EXPECT_FALSE(list.Created());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(changes, 1);
  list.SetItemIndex(0);
  list.SetItemIndex(5);  // refused
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(changes, 1);  // setting the index never notifies
  list.SetMask("*.jpg");  // the same mask reads nothing and keeps the entry
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(changes, 1);
  list.SetMask("*.JPG");  // letter case counts for the mask text
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(changes, 2);
}

TEST_F(SlideListTest, AFileMatchingTwoPatternsIsListedTwice) {
  Touch("a.jpg");
  TFileListBox list;
  list.SetMask("*.jpg;a.*");
  Point(list);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a.jpg", "a.jpg"}));
}

// A folder large enough for the keys to be made on several threads: the
// order is the collation order of the names, equal names in folder order
// per pattern, as one stable sort of all keys gives it; an entry added
// afterwards finds its place among them.
TEST_F(SlideListTest, ALargeFolderSortsAsOneStableSortOfTheKeysAndTakesAddsAfterwards) {
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) {
    const int n = (i * 7919) % 6007;
    std::string name = std::string(i % 3 ? "img" : "IMG") + std::to_string(n % 97) + "_" + std::to_string(n) +
                       (i % 5 == 0 ? "é" : "") + (i % 2 ? ".jpg" : ".BMP");
    names.push_back(name);
    Touch(name);
  }
  Touch("both.jpg.bmp");  // matches two patterns: listed twice
  TFileListBox list;
  list.SetMask("*.jpg;*.bmp;*.jpg.*");
  Point(list);
  ASSERT_EQ(list.Count(), 6002);

  std::vector<std::string> found;
  for (const char* pattern : {"*.jpg", "*.bmp", "*.jpg.*"})
    for (const std::string& name : ListPlainFiles(dir.Path()))
      if (WildcardMatch(pattern, name)) found.push_back(name);
  std::vector<std::pair<std::string, size_t>> keyed;
  for (size_t i = 0; i < found.size(); ++i) keyed.emplace_back(Collator::Default().SortKey(found[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> want;
  for (const auto& [key, i] : keyed) want.push_back(found[i]);
  EXPECT_EQ(list.Items(), want);

  const int at = list.Add("img50_x.jpg");
  const std::string k = Collator::Default().SortKey("img50_x.jpg");
  const auto place = std::upper_bound(keyed.begin(), keyed.end(), k,
                                      [](const std::string& v, const auto& e) { return v < e.first; }) -
                     keyed.begin();
  EXPECT_EQ(at, place);
  EXPECT_EQ(list.Item(at), "img50_x.jpg");
}

TEST_F(SlideListTest, AddedEntriesWithFiveDigitPrefixesKeepTheirNumericOrder) {
  TFileListBox list;
  Point(list);
  list.Clear();
  EXPECT_TRUE(list.FilledDirectly());
  EXPECT_EQ(list.Add("00000/z/last.jpg"), 0);
  EXPECT_EQ(list.Add("00001/a/first.jpg"), 1);
  EXPECT_EQ(list.Add("00010/m.jpg"), 2);
  EXPECT_EQ(list.Add("00002"), 2);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"00000/z/last.jpg", "00001/a/first.jpg", "00002", "00010/m.jpg"}));
}

TEST_F(SlideListTest, HourglassShowsForLongReadsAndIsRestored) {
  for (int i = 0; i < 101; ++i) Touch("p" + std::to_string(i) + ".jpg");
  TFileListBox list;
  std::vector<bool> calls;
  list.SetBusy = [&](bool on) { calls.push_back(on); };
  Point(list);
  EXPECT_EQ(list.Count(), 101);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));

  test::TempDir small;
  test::WriteFile(small.File("a.jpg"), {1});
  calls.clear();
  list.SetDirectory(small.Path());
  EXPECT_TRUE(calls.empty());
}

TEST_F(SlideListTest, ChosenPathOfAnotherFolderReadsItWithoutSelectingTheFile) {
  Touch("a.jpg");
  test::TempDir other;
  test::WriteFile(other.File("x.jpg"), {1});
  test::WriteFile(other.File("y.jpg"), {1});
  TFileListBox list;
  Point(list);
  TDirectoryListBox dirs(list);
  int dirChanges = 0;
  dirs.OnChange = [&] { ++dirChanges; };
  EXPECT_EQ(list.Count(), 1);
  dirs.ApplyChosenPath(other.File("y.jpg"));
  EXPECT_EQ(list.Directory(), other.Path());
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"x.jpg", "y.jpg"}));
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(dirChanges, 1);
  EXPECT_EQ(GetCurrentDir(), other.Path());
}

TEST_F(SlideListTest, ChosenPathInTheListedFolderKeepsTheEntriesUnlessFilledDirectly) {
  Touch("a.jpg");
  Touch("b.jpg");
  TFileListBox list;
  Point(list);
  TDirectoryListBox dirs(list);
  ASSERT_EQ(list.Count(), 2);
  int reads = 0;
  list.OnChange = [&] { ++reads; };
  list.SetItemIndex(1);
  dirs.ApplyChosenPath(dir.File("a.jpg"));
  EXPECT_EQ(list.ItemIndex(), 1);  // not read again
  EXPECT_EQ(reads, 0);

  list.Clear();
  list.Add("00000/elsewhere.jpg");
  dirs.ApplyChosenPath(dir.File("b.jpg"));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_FALSE(list.FilledDirectly());
}

TEST_F(SlideListTest, ANameThatIsNoFileIsTakenForASubFolder) {
  Touch("a.jpg");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  test::WriteFile(dir.File("sub/inner.bmp"), {1});
  TFileListBox list;
  Point(list);
  TDirectoryListBox dirs(list);
  ASSERT_EQ(list.Count(), 1);
  dirs.ApplyChosenPath(dir.File("sub"));
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"inner.bmp"}));

  // A name that exists as nothing: the folder stays as it was.
  dirs.ApplyChosenPath(dir.File("sub/missing"));
  EXPECT_EQ(list.Directory(), dir.File("sub"));
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"inner.bmp"}));
}

// The stamp of a folder read proves the folder unchanged since: every
// change of its entries voids it, and a link among them means none is taken.
TEST_F(SlideListTest, AFolderStampHoldsOnlyUntilTheFolderChanges) {
  Touch("a.jpg");
  Touch("b.jpg");
  std::optional<FolderStamp> stamp;
  const PackedNames names = ListPlainFilesStamped(dir.Path(), stamp);
  EXPECT_EQ(names.Count(), 2u);
  if (!stamp) GTEST_SKIP() << "the test folder's file system keeps no fine change time";
  EXPECT_TRUE(FolderUnchangedSince(dir.Path(), *stamp));
  EXPECT_FALSE(FolderUnchangedSince(dir.Path() + "/nowhere", *stamp));
  const std::function<void()> changes[] = {
      [&] { Touch("c.jpg"); },
      [&] { ASSERT_EQ(::unlink(dir.File("a.jpg").c_str()), 0); },
      [&] { ASSERT_EQ(::rename(dir.File("b.jpg").c_str(), dir.File("B.jpg").c_str()), 0); },
      [&] { ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ListPlainFilesStamped(dir.Path(), stamp);
    ASSERT_TRUE(stamp) << i;
    changes[i]();
    EXPECT_FALSE(FolderUnchangedSince(dir.Path(), *stamp)) << i;
  }
  // Rewriting a file changes no entry: the names are still the ones read.
  ListPlainFilesStamped(dir.Path(), stamp);
  ASSERT_TRUE(stamp);
  Touch("c.jpg");
  EXPECT_TRUE(FolderUnchangedSince(dir.Path(), *stamp));
  ASSERT_EQ(::symlink("c.jpg", dir.File("link.jpg").c_str()), 0);
  ListPlainFilesStamped(dir.Path(), stamp);
  EXPECT_FALSE(stamp);
}

}  // namespace
}  // namespace mivrel
