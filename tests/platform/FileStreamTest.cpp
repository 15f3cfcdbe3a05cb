#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

TEST(WriteFileAtomically, ReplacesTheFileKeepingItsPermissionsAndLinks) {
  test::TempDir dir;
  dir.Write("photo.bmp", std::string("old"));
  ASSERT_EQ(chmod(dir.File("photo.bmp").c_str(), 0640), 0);
  ASSERT_EQ(symlink("photo.bmp", dir.File("link.bmp").c_str()), 0);
  const std::string text = "new bytes";
  WriteFileAtomically(dir.File("link.bmp"), text.data(), text.size());
  EXPECT_EQ(test::ReadFile(dir.File("photo.bmp")), std::vector<uint8_t>(text.begin(), text.end()));
  struct stat st;
  ASSERT_EQ(lstat(dir.File("link.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.File("photo.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"link.bmp", "photo.bmp"}));
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  test::TempDir dir;
  dir.Write("photo.bmp", std::string("old"));
  std::vector<uint8_t> big(64 * 1024, 7);
  // A file-size limit makes the write stop part-way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(WriteFileAtomically(dir.File("photo.bmp"), big.data(), big.size()), EFCreateError);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(test::ReadFile(dir.File("photo.bmp")), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"photo.bmp"}));
  EXPECT_THROW(WriteFileAtomically(dir.File("missing/photo.bmp"), big.data(), 1), EFCreateError);
}

TEST(TFileStream, ExclusiveOpensRefuseASecondHolder) {
  test::TempDir dir;
  dir.Write("a", std::string("abc"));
  TFileStream first(dir.File("a"), TFileStream::Mode::OpenReadExclusive);
  EXPECT_THROW(TFileStream(dir.File("a"), TFileStream::Mode::OpenReadExclusive), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("a"), TFileStream::Mode::CreateExclusive), EFCreateError);
  first.Close();
  // The refused create emptied nothing.
  EXPECT_EQ(test::ReadFile(dir.File("a")).size(), 3u);
  EXPECT_THROW(TFileStream(dir.File("missing"), TFileStream::Mode::OpenReadExclusive), EFOpenError);
}

}  // namespace
}  // namespace mivrel
