// The byte sources the picture readers read through: a file by position and
// memory answer every read alike, a read past the end is short, and the
// file's stream keeps its own position.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "base/ByteSource.h"
#include "base/Errors.h"
#include "io/FileByteSource.h"
#include "io/FileStream.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

std::vector<uint8_t> Read(const IByteSource& src, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n, 0xEE);
  out.resize(src.ReadAt(offset, out.data(), n));
  return out;
}

TEST(ByteSource, FileAndMemoryReadAlike) {
  std::vector<uint8_t> bytes(200000);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  test::TempDir dir;
  dir.Write("a.bin", bytes);
  TFileStream stream(dir.File("a.bin"), TFileStream::Mode::OpenReadExclusive);
  const TFileByteSource file(stream);
  const TMemorySource memory(bytes.data(), bytes.size());
  EXPECT_EQ(file.Name(), dir.File("a.bin"));
  EXPECT_EQ(file.Data(), nullptr);
  EXPECT_EQ(memory.Data(), bytes.data());
  struct Case {
    uint64_t offset;
    size_t n;
    size_t got;
  };
  const Case cases[] = {{0, 10, 10},       {70000, 100000, 100000}, {199990, 64, 10},
                        {200000, 5, 0},    {300000, 5, 0},          {5, 0, 0}};
  for (const IByteSource* src : {static_cast<const IByteSource*>(&file), static_cast<const IByteSource*>(&memory)}) {
    EXPECT_EQ(src->Size(), bytes.size());
    for (const Case& c : cases) {
      const std::vector<uint8_t> got = Read(*src, c.offset, c.n);
      ASSERT_EQ(got.size(), c.got) << c.offset << " " << c.n;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<long>(c.offset))) << c.offset;
    }
  }
  // Positioned reads leave the stream where it was.
  uint8_t first[3];
  ASSERT_EQ(stream.Read(first, 3), 3u);
  EXPECT_EQ(first[2], 2);
}

TEST(ByteSource, EmptyMemoryAndAClosedStream) {
  const TMemorySource none(nullptr, 10);
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_TRUE(Read(none, 0, 4).empty());
  test::TempDir dir;
  dir.Write("a.bin", std::string("abc"));
  TFileStream stream(dir.File("a.bin"), TFileStream::Mode::OpenReadExclusive);
  ASSERT_TRUE(stream.Close());
  EXPECT_THROW(TFileByteSource{stream}, EFOpenError);
}

}  // namespace
}  // namespace mivrel
