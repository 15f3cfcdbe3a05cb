#include "platform/ContentDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mivrel {

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

class Sha256Context {
 public:
  Sha256Context() : ctx_(EVP_MD_CTX_new()) {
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

Sha256Digest ContentDigest(const uint8_t* data, size_t size, unsigned maxThreads) {
  const size_t pieces = size == 0 ? 1 : (size + kPieceBytes - 1) / kPieceBytes;
  std::vector<Sha256Digest> leaves(pieces);
  auto hashPiece = [&](size_t i) {
    const size_t start = i * kPieceBytes;
    const size_t n = std::min(kPieceBytes, size - std::min(size, start));
    leaves[i] = PieceDigest(data ? data + start : nullptr, n);
  };

  if (maxThreads == 0) maxThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const size_t threads = std::min<size_t>(maxThreads, pieces / 2);  // two pieces a thread at least
  if (threads <= 1) {
    for (size_t i = 0; i < pieces; ++i) hashPiece(i);
  } else {
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t i; (i = next.fetch_add(1)) < pieces;) hashPiece(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
  }

  static constexpr uint8_t kRootTag = 0x01;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
  Sha256Context root;
  root.Update(&kRootTag, 1);
  root.Update(length, sizeof length);
  root.Update(leaves.data(), leaves.size() * sizeof(Sha256Digest));
  return root.Final();
}

}  // namespace mivrel
