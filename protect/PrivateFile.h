// Files that hold deciphered bytes: the temporary image files and the scratch
// file of slide lists. Only their owner may read them, and they are never
// written through a symbolic link: none at their name, and on the way to
// their folder only those the output rules follow (io/OutputFile.h).
#pragma once

#include <string>

#include "io/FileStream.h"
#include "io/OutputFile.h"

namespace mivrel {

class TPrivateFileStream : public TFileStream {
 public:
  enum class Mode {
    // Created anew or emptied. An existing name must be a regular file of
    // ours with no other name; it is made owner-only before it is emptied.
    CreateOrEmpty,
    // Created only if the name is free (O_EXCL): for temporary names.
    CreateNew,
  };
  // Read and write, permissions 0600, O_NOFOLLOW, locked with no sharing.
  // Any failure, a link at the name included, is EFCreateError for `path`
  // (or for the link on the way that the output rules refuse).
  TPrivateFileStream(const std::string& path, Mode mode) : TPrivateFileStream(path, mode, ResolveOutputFolder(path)) {}

 private:
  TPrivateFileStream(const std::string& path, Mode mode, const OutputFolder& where)
      : TFileStream(where.folder.Get(), where.base, path,
                    mode == Mode::CreateNew ? TFileStream::Mode::CreateNew : TFileStream::Mode::CreateExclusive,
                    Options{0600, true, true}) {}
};

}  // namespace mivrel
