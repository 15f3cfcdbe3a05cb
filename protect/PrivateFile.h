// Files that hold deciphered bytes: the temporary image files and the scratch
// file of slide lists. Only their owner may read them, and they are never
// written through a symbolic link someone else put at their name.
#pragma once

#include <string>

#include "io/FileStream.h"

namespace mivrel {

class TPrivateFileStream : public TFileStream {
 public:
  enum class Mode {
    // Created anew or emptied. An existing name must be a regular file of
    // ours; it is made owner-only before it is emptied.
    CreateOrEmpty,
    // Created only if the name is free (O_EXCL): for temporary names.
    CreateNew,
  };
  // Read and write, permissions 0600, O_NOFOLLOW, locked with no sharing.
  // Any failure, a link at the name included, is EFCreateError for `path`.
  TPrivateFileStream(const std::string& path, Mode mode)
      : TFileStream(path,
                    mode == Mode::CreateNew ? TFileStream::Mode::CreateNew : TFileStream::Mode::CreateExclusive,
                    Options{0600, true, true}) {}
};

}  // namespace mivrel
