#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/Errors.h"
#include "io/FileStream.h"
#include "io/OutputFile.h"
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

// A hang ends the test program (SIGALRM's default action) instead of the run.
struct HangGuard {
  explicit HangGuard(unsigned seconds) {
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
  }
  ~HangGuard() { alarm(0); }
};

TEST(TFileStream, InputsThatAreNoRegularFileAreRefusedWithoutWaiting) {
  test::TempDir dir;
  dir.Write("photo.bmr", std::string("abc"));
  ASSERT_EQ(mkfifo(dir.File("fifo.bmr").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo.bmr", dir.File("link-to-fifo.slt").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("folder.bmr").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, dir.File("sock.bmr").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  HangGuard guard(5);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.File("fifo.bmr"), EINVAL},       {dir.File("link-to-fifo.slt"), EINVAL},
      {dir.File("folder.bmr"), EISDIR},     {dir.File("sock.bmr"), ENXIO},
      {"/dev/null", EINVAL},                {dir.File("missing.bmr"), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TFileStream in(c.path, TFileStream::Mode::OpenReadExclusive);
      ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "ファイル " + c.path + " は開けません");
      EXPECT_EQ(e.SystemError(), c.error);
    }
    EXPECT_THROW(ReadWholeFile(c.path), EFOpenError);
  }
  // A link to a regular file is followed as before.
  ASSERT_EQ(symlink("photo.bmr", dir.File("link.bmr").c_str()), 0);
  EXPECT_EQ(ReadWholeFile(dir.File("link.bmr")).size(), 3u);
  // The FIFO was never opened for good: a writer that comes along still finds no reader.
  EXPECT_LT(open(dir.File("fifo.bmr").c_str(), O_WRONLY | O_NONBLOCK), 0);
  EXPECT_EQ(errno, ENXIO);
}

TEST(TFileStream, AWrittenFileIsReopenedOnlyWhileItsNameLeadsToIt) {
  test::TempDir dir;
  const std::string path = dir.File("Sumtmp.bmp");
  FileIdentity written;
  {
    TFileStream out(path, TFileStream::Mode::CreateNew, TFileStream::Options{0600, true, true});
    ASSERT_EQ(out.Write("deciphered", 10), 10u);
    ASSERT_TRUE(out.Identity().has_value());
    written = *out.Identity();
  }
  {
    TFileStream in = TFileStream::OpenReadVerified(path, written);
    char buf[16] = {};
    EXPECT_EQ(in.Read(buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(buf), "deciphered");
    EXPECT_EQ(in.Identity(), written);
  }
  const std::function<void()> swaps[] = {
      // Another file renamed over the name.
      [&] {
        dir.Write("other", std::string("planted"));
        ASSERT_EQ(rename(dir.File("other").c_str(), path.c_str()), 0);
      },
      // A link to a copy of ours: the same bytes, yet not the file we wrote.
      [&] {
        unlink(path.c_str());
        dir.Write("elsewhere", std::string("deciphered"));
        ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), path.c_str()), 0);
      },
      [&] { unlink(path.c_str()); },
  };
  for (const auto& swap : swaps) {
    swap();
    EXPECT_THROW(TFileStream::OpenReadVerified(path, written), EFOpenError);
  }
  // A link to the very file is still not followed.
  const std::string real = dir.File("real");
  {
    TOutputFile out(real, {0600});
    out.Write("x", 1);
    out.Commit();
    written = *out.Identity();
  }
  EXPECT_EQ(TFileStream::OpenReadVerified(real, written).Size(), 1);
  unlink(path.c_str());
  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  EXPECT_THROW(TFileStream::OpenReadVerified(path, written), EFOpenError);
}

}  // namespace
}  // namespace mivrel
