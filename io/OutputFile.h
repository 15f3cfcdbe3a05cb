// Every file the program writes goes through TOutputFile, so that one set of
// rules decides what a name given as an output may do to what is already
// there:
//
// - The name is walked one part at a time from the start folder (each part
//   opened without following it), so every link on the way is seen and
//   judged, not only the last, and the folder finally reached is held open:
//   a folder renamed or swapped while the bytes are written cannot send them
//   elsewhere.
// - A symbolic link, anywhere in the name or its chain: followed only where
//   the kernel's protected-symlinks rule would follow it, whatever the
//   system's setting (the link's folder is not both sticky and
//   world-writable, or the link is ours, or it belongs to the folder's
//   owner). A link someone else planted in a shared folder is refused,
//   naming the link; at most 40 links are followed. The write then goes to
//   the chain's end, by the rules below, and the links stay.
// - In a shared folder (sticky, and writable by others or by its group), an
//   existing FIFO or regular file that belongs neither to us nor to the
//   folder's owner is refused, naming it, also for root: the protected-FIFOs
//   and protected-regular rules at their strict level, whatever the system's
//   setting. Nobody can make us write into their FIFO or take the place of
//   their file.
// - A regular file, or a name that doesn't exist yet: the new bytes go into a
//   complete copy beside it (an unnamed O_TMPFILE in the same folder, or,
//   where the file system has none, a name ".<name>.mivrel-XXXXXXXX" created
//   exclusively), which takes the name by one rename only at Commit (an
//   unnamed copy is first linked as ".<name>.mivrel-done-XXXXXXXX": a writer
//   killed in that instant leaves it, complete, and the next writer of the
//   same name removes it). Until then, and on every failure, the old file
//   stays whole. A file of ours that is replaced keeps its permission bits
//   (never wider than asked; the copy is never wider at any moment either);
//   a new file, or one that was someone else's or one of ours with more
//   than one link (another name may be a hard link planted to have its mode
//   copied), gets the asked bits less the umask, so our bytes never take a
//   mode another user chose. The copy is ours: owner and group are not
//   carried over, so deciphered bytes are never handed to another user. A
//   file we may not write is refused as a create would be.
// - A character device, FIFO or socket (/dev/null, /dev/stdout, a pipe): the
//   bytes are written straight into it; nothing is renamed over it. A FIFO
//   that nobody reads is refused at once rather than waited on.
//   /proc/self/fd/N (and so /dev/stdout, /dev/fd/N) writes into that open
//   descriptor, whatever it leads to, as the shell's redirection meant;
//   but a close-on-exec one is the program's own (its signal pipe, a
//   display connection), never handed to it, and is refused. A stream that
//   takes nothing is waited on only until a termination signal.
// - A link in /proc (cwd, root, fd/N, self) is followed by the kernel, as
//   a descriptor of what it stands for, never by its text ("PATH
//   (deleted)", "pipe:[42]"): a folder goes on the walk from there;
//   anything else at the end is refused.
// - A directory or any other kind (a block device): refused.
//
// Refusals and failures are EFCreateError for the name given (or the link or
// file refused), with the system's errno (SystemError) and the reason
// (Reason); errno is also left set as the exception is thrown.
//
//   TOutputFile out(path, {0600});           // may throw EFCreateError
//   while (...) if (out.Write(chunk, n) != n) break;
//   out.Commit();                            // throws EFCreateError; old file kept
//
// Memory use is the caller's chunks: nothing is buffered here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/Errors.h"
#include "io/Descriptors.h"
#include "io/FileStream.h"

namespace mivrel {

// The folder that holds the last part of an output name, reached by the
// rules above and held open (O_PATH), and that part's name in it.
struct OutputFolder {
  UniqueFd folder;
  std::string base;
};

// Where the rules above send a write to `path`: the end of its link chain
// and what is there. EFCreateError (with errno set) for what they refuse: a
// link planted in a shared folder, another user's FIFO or file there, a
// loop, a directory, any other kind.
struct OutputTarget {
  enum class Kind {
    File,        // a regular file: replaced by a complete copy
    Missing,     // nothing yet: created by a complete copy
    Special,     // a character device, FIFO or socket: written straight
    Descriptor,  // /proc/self/fd/N of this process: written straight into N
  };
  Kind kind = Kind::Missing;
  std::string name;     // the chain's end
  int descriptor = -1;  // N, for Descriptor
  OutputFolder where;   // File, Missing, Special: the chain's end
};
OutputTarget ResolveOutputTarget(const std::string& path);

// Only the folders on the way to `path`, judged as above; the last part is
// not looked at (for files that are opened in place, never through a link).
OutputFolder ResolveOutputFolder(const std::string& path);

// rename(2) as TOutputFile's Commit makes it, given the copy's and the
// target's names (0, or -1 with errno).
using RenameFn = std::function<int(const char* from, const char* to)>;

class TOutputFile : public TStream {
 public:
  struct Options {
    // For a new file, before the umask; an existing file of ours keeps its
    // own bits masked by these (0600 keeps deciphered bytes owner-only), one
    // of someone else's is written as a new file.
    mode_t permissions = 0666;
    // Tests only: the named temporary even where O_TMPFILE works.
    bool namedTemporary = false;
    // Tests only: stands in for the rename that puts the copy in place.
    RenameFn rename = nullptr;
  };
  // How the bytes reach the output.
  enum class Method {
    UnnamedCopy,  // O_TMPFILE in the target's folder, linked in at Commit
    NamedCopy,    // a temporary name in the target's folder, renamed at Commit
    Straight,     // a device, FIFO, socket or inherited descriptor
  };

  // Decides by the rules above and opens; EFCreateError when refused.
  explicit TOutputFile(const std::string& path);
  TOutputFile(const std::string& path, Options options);
  // For a name already resolved by ResolveOutputTarget (its folder is held,
  // so both see the same file).
  TOutputFile(const std::string& path, const OutputTarget& target, Options options);
  // Without Commit: abandoned (the copy is removed, the old file untouched).
  ~TOutputFile() override;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Not readable: always 0.
  size_t Read(void* buffer, size_t count) override;
  // All bytes, or fewer when writing failed; a failure also makes Commit fail.
  size_t Write(const void* buffer, size_t count) override;
  // Flushes the copy and puts it in place (file and folder synced), or, for
  // a straight output, reports any failed write. After a failure the old
  // file is whole and no copy is left. Throws EFCreateError for the name
  // given. Once only.
  void Commit();
  // Drops the copy now; the old file stays. Never throws.
  void Abandon() noexcept;

  Method How() const { return method_; }
  bool Committed() const { return committed_; }
  // The name given, and the file that is written (the end of a link chain).
  const std::string& Path() const { return path_; }
  const std::string& Target() const { return target_; }
  // Device and inode of what was written: known from opening on, and after
  // Commit the file now at Target(). For TFileStream::OpenReadVerified.
  std::optional<FileIdentity> Identity() const { return identity_; }
  // errno of the first failed write, 0 when none failed.
  int LastError() const { return lastError_; }

 private:
  void Open(const OutputTarget& target);
  // `inherited`: the duplicate of a descriptor of ours to write into; empty
  // to open the special file at the target.
  void OpenStraight(const OutputTarget& target, UniqueFd inherited);
  void OpenCopy(const OutputTarget& target, bool exists);
  // In a shared folder, the file now at the target's name must not be
  // another user's (it may have appeared since the name was resolved).
  void CheckNotForeign();
  [[noreturn]] void Fail(int error, EFCreateError::Why why = EFCreateError::Why::CannotCreate,
                         const std::string& name = {});

  std::string path_;
  std::string target_;
  Options options_;
  Method method_ = Method::UnnamedCopy;
  UniqueFd fd_;           // what the bytes are written into
  UniqueFd dirFd_;        // copies: the target's folder, readable
  std::string base_;      // the target's name in its folder
  std::string tempName_;  // NamedCopy: the name in the folder
  std::optional<FileIdentity> identity_;
  int lastError_ = 0;
  bool committed_ = false;
};

// Writes all bytes to `path` by the rules above: a file is replaced whole by
// one rename, so `path` holds either its old bytes or all the new ones; a
// device or FIFO is written straight into. Throws EFCreateError when the
// output is refused or cannot be created or written.
void WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t permissions = 0666);

}  // namespace mivrel
