#include "io/ContentDigest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <string>

#include "base/Errors.h"
#include "support/TestSupport.h"
#include <vector>

namespace mivrel {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string message;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestHex(Sha256(c.message.data(), c.message.size())), c.hex);
}

// Sizes around the 1 MiB pieces: every byte counts, and so does the length.
TEST(ContentDigest, TellsEveryByteAndLengthApartWhateverTheThreads) {
  const size_t kMiB = size_t{1} << 20;
  for (size_t size : {size_t{0}, size_t{1}, kMiB - 1, kMiB, kMiB + 1, 5 * kMiB + 17}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    const Sha256Digest one = ContentDigest(data.data(), size, 1);
    EXPECT_EQ(ContentDigest(data.data(), size, 4), one) << size;
    EXPECT_EQ(ContentDigest(data.data(), size), one) << size;
    if (size == 0) continue;
    for (size_t at : {size_t{0}, size / 2, size - 1}) {
      std::vector<uint8_t> other = data;
      other[at] ^= 0x01;
      EXPECT_NE(ContentDigest(other.data(), size), one) << size << " at " << at;
    }
    // A trailing zero byte is another content.
    std::vector<uint8_t> longer = data;
    longer.push_back(0);
    EXPECT_NE(ContentDigest(longer.data(), longer.size()), one) << size;
  }
  // Not plain SHA-256 of the bytes: the tree's tags keep pieces and roots apart.
  const std::string abc = "abc";
  EXPECT_NE(ContentDigest(reinterpret_cast<const uint8_t*>(abc.data()), 3), Sha256(abc.data(), 3));
}

// The file read in pieces on several threads: its bytes and their digest.
TEST(ContentDigest, AFileReadInPiecesGivesItsBytesAndTheirDigest) {
  test::TempDir dir;
  const size_t kMiB = size_t{1} << 20;
  for (size_t size : {size_t{0}, size_t{5}, 3 * kMiB, 7 * kMiB + 3}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    dir.Write("f", data);
    const DigestedFile read = ReadWholeFileDigested(dir.File("f"));
    EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), data.begin(), data.end())) << size;
    EXPECT_EQ(read.digest, ContentDigest(data.data(), data.size())) << size;
    // The bytes alone, read the same way.
    TFileStream in(dir.File("f"), TFileStream::Mode::OpenReadExclusive);
    const ByteBuffer bytes = ReadWholeFileBytes(in);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin(), data.end())) << size;
  }
  EXPECT_THROW(ReadWholeFileDigested(dir.File("missing")), EFOpenError);
}

// A file just written (a deciphered picture) is read back only while its
// name still leads to it: another file renamed over it, or a link put in
// its place, is an open error and never read.
TEST(ContentDigest, AFileReadBackByIdentityIsThatFileOrNothing) {
  test::TempDir dir;
  const std::string path = dir.File("Sumtmp.bmp");
  auto identityOf = [](const std::string& p) {
    TFileStream f(p, TFileStream::Mode::OpenReadExclusive);
    return *f.Identity();
  };
  dir.Write("Sumtmp.bmp", std::string("deciphered"));
  const FileIdentity written = identityOf(path);
  EXPECT_EQ(ReadWholeFileDigested(path, &written).bytes.size(), 10u);

  dir.Write("other", std::string("planted"));
  const struct {
    const char* name;
    std::function<void()> swap;
  } swaps[] = {
      {"a file renamed over it", [&] { ASSERT_EQ(rename(dir.File("other").c_str(), path.c_str()), 0); }},
      {"a link in its place", [&] { ASSERT_EQ(symlink(dir.File("kept").c_str(), path.c_str()), 0); }},
  };
  for (const auto& c : swaps) {
    SCOPED_TRACE(c.name);
    dir.Write("kept", std::string("deciphered"));
    std::remove(path.c_str());
    dir.Write("Sumtmp.bmp", std::string("deciphered"));
    const FileIdentity id = identityOf(path);
    ASSERT_EQ(rename(path.c_str(), dir.File("kept").c_str()), 0);  // the written file lives on elsewhere
    dir.Write("other", std::string("planted"));
    c.swap();
    EXPECT_THROW(ReadWholeFileDigested(path, &id), EFOpenError);
  }
}

}  // namespace
}  // namespace mivrel
