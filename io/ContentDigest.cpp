#include "io/ContentDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "io/Descriptors.h"
#include "base/ThreadPool.h"
#include "base/UsableCores.h"
#include "io/FileStream.h"

namespace mivrel {

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

// libcrypto frees its tables at exit unless told not to; a decode ahead
// that is still digesting on its detached thread then would run on freed
// memory. The process's end frees them anyway.
bool InitCrypto() {
  static const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return ok;
}

class Sha256Context {
 public:
  Sha256Context() : ctx_(InitCrypto() ? EVP_MD_CTX_new() : nullptr) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~Sha256Context() { EVP_MD_CTX_free(ctx_); }
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
  void Update(const void* data, size_t size) {
    if (size > 0) EVP_DigestUpdate(ctx_, data, size);
  }
  Sha256Digest Final() {
    Sha256Digest out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &n);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

Sha256Digest PieceDigest(const uint8_t* data, size_t size) {
  static constexpr uint8_t kPieceTag = 0x00;
  Sha256Context ctx;
  ctx.Update(&kPieceTag, 1);
  ctx.Update(data, size);
  return ctx.Final();
}

}  // namespace

Sha256Digest Sha256(const void* data, size_t size) {
  Sha256Context ctx;
  ctx.Update(data, size);
  return ctx.Final();
}

std::string DigestHex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

unsigned ThreadsFor(size_t pieces, unsigned maxThreads) {
  if (maxThreads == 0) maxThreads = std::clamp(UsableCores(), 1u, 8u);
  // Two pieces a thread at least; one thread for a small file.
  return std::max(1u, static_cast<unsigned>(std::min<size_t>(maxThreads, pieces / 2)));
}

size_t PieceCount(size_t size) { return size == 0 ? 1 : (size + kPieceBytes - 1) / kPieceBytes; }

Sha256Digest RootDigest(size_t size, const std::vector<Sha256Digest>& leaves) {
  static constexpr uint8_t kRootTag = 0x01;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
  Sha256Context root;
  root.Update(&kRootTag, 1);
  root.Update(length, sizeof length);
  root.Update(leaves.data(), leaves.size() * sizeof(Sha256Digest));
  return root.Final();
}

// pread until `count` bytes or the end; the bytes read (a failed read ends
// short, and the caller reads again or reports it).
size_t ReadAt(int fd, uint8_t* to, size_t count, size_t offset) {
  int error = 0;
  return ReadAllAt(fd, to, count, offset, error);
}

}  // namespace

Sha256Digest ContentDigest(const uint8_t* data, size_t size, unsigned maxThreads) {
  const size_t pieces = PieceCount(size);
  std::vector<Sha256Digest> leaves(pieces);
  ParallelFor(pieces, ThreadsFor(pieces, maxThreads), [&](size_t i) {
    const size_t start = i * kPieceBytes;
    const size_t n = std::min(kPieceBytes, size - std::min(size, start));
    leaves[i] = PieceDigest(data ? data + start : nullptr, n);
  });
  return RootDigest(size, leaves);
}

DigestedFile ReadWholeFileDigested(const std::string& path, const FileIdentity* expected) {
  const auto open = [&]() -> TFileStream {
    if (expected) return TFileStream::OpenReadVerified(path, *expected);
    return TFileStream(path, TFileStream::Mode::OpenReadExclusive);
  };
  TFileStream in = open();
  return ReadWholeFileDigested(in);
}

namespace {
// The whole file into `out.bytes`, and with `digest` its ContentDigest.
void ReadWhole(TFileStream& in, bool digest, DigestedFile& out) {
  const int64_t told = in.Size();
  if (told > 0) {
    const size_t size = static_cast<size_t>(told);
    out.bytes.resize(size);
    const size_t pieces = PieceCount(size);
    std::vector<Sha256Digest> leaves(digest ? pieces : 0);
    std::atomic<bool> short_{false};
    ParallelFor(pieces, ThreadsFor(pieces, 0), [&](size_t i) {
      const size_t start = i * kPieceBytes;
      const size_t n = std::min(kPieceBytes, size - start);
      if (ReadAt(in.Handle(), out.bytes.data() + start, n, start) != n) short_ = true;
      if (digest) leaves[i] = PieceDigest(out.bytes.data() + start, n);
    });
    uint8_t probe;
    if (!short_ && ReadAt(in.Handle(), &probe, 1, size) == 0) {
      if (digest) out.digest = RootDigest(size, leaves);
      return;
    }
  }
  // Empty, or changing under us: the plain read to the end.
  out.bytes.clear();
  size_t used = 0;
  for (;;) {
    if (used == out.bytes.size()) out.bytes.resize(out.bytes.size() + 65536);
    const size_t n = ReadAt(in.Handle(), out.bytes.data() + used, out.bytes.size() - used, used);
    if (n == 0) break;
    used += n;
  }
  out.bytes.resize(used);
  if (digest) out.digest = ContentDigest(out.bytes.data(), out.bytes.size());
}
}  // namespace

DigestedFile ReadWholeFileDigested(TFileStream& in) {
  DigestedFile out;
  ReadWhole(in, true, out);
  return out;
}

ByteBuffer ReadWholeFileBytes(TFileStream& in) {
  DigestedFile out;
  ReadWhole(in, false, out);
  return std::move(out.bytes);
}

}  // namespace mivrel
