// Digests that tell whether two byte strings are the same: SHA-256
// (OpenSSL's libcrypto, which uses the CPU's SHA instructions where there
// are some), and a tree of SHA-256 over a whole file's bytes that several
// threads can share, so that a large file is told apart in a few
// milliseconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/ByteBuffer.h"
#include "io/FileStream.h"

namespace mivrel {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of `size` bytes at `data`.
Sha256Digest Sha256(const void* data, size_t size);

// Lower-case hex, for messages and tests.
std::string DigestHex(const Sha256Digest& digest);

// The digest of a whole content: SHA-256 over 0x01, the length as 8
// little-endian bytes and the SHA-256 of each 1 MiB piece prefixed by 0x00.
// The prefixes keep pieces and roots apart, so two contents share it only
// if SHA-256 collides. Pieces are hashed on up to `maxThreads` threads
// (0: as many as the machine has, at most 8).
Sha256Digest ContentDigest(const uint8_t* data, size_t size, unsigned maxThreads = 0);

struct DigestedFile {
  ByteBuffer bytes;
  Sha256Digest digest{};
};

// The whole file at `path` and its ContentDigest, read as ReadWholeFile
// reads it (opened exclusively, EFOpenError when it can't be) but in 1 MiB
// pieces on several threads, each piece hashed as it arrives, so that a
// large file costs a few milliseconds. A file that changes size meanwhile is
// read again from the start, in one piece after another. With `expected`,
// the name must still lead to that very file (TFileStream::OpenReadVerified):
// for a file just written, which nobody may swap for another.
DigestedFile ReadWholeFileDigested(const std::string& path, const FileIdentity* expected = nullptr);
// The same for a file already open (read from its first byte, by position).
DigestedFile ReadWholeFileDigested(TFileStream& in);
// The bytes alone, read the same way, for a reader that compares them with nothing.
ByteBuffer ReadWholeFileBytes(TFileStream& in);

}  // namespace mivrel
