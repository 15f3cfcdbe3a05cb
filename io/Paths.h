// Paths and the file-system calls the program makes. Paths are byte strings
// (UTF-8 on this platform); the separator is "/".
#pragma once

#include <string>

namespace mivrel {

inline constexpr char kPathSeparator = '/';

// The text from the last "." after the last separator, dot included; empty
// when the file name has no dot.
std::string ExtractFileExt(const std::string& path);
// ASCII letters a..z upper-cased, every other byte kept.
std::string UpperAscii(std::string text);
// ExtractFileExt, upper-cased: compared exactly with ".JPG", ".BMP", ...
std::string UpperFileExt(const std::string& path);

// dir + "/" + name; the separator is always inserted, so a root gives "//name".
std::string JoinPath(const std::string& dir, const std::string& name);
// The folder part of a path (no trailing separator, "/" for the root) and the name part.
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileName(const std::string& path);
// The folder a file name lies in: ExtractFileDir, or "." for a bare name.
std::string FolderOf(const std::string& path);

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);

// A new folder only we can enter, named `prefix` + six random characters,
// under $TMPDIR, or /tmp when $TMPDIR is unset, empty or unusable. Empty
// when neither works.
std::string MakePrivateTempDir(const std::string& prefix);

// A regular file (after following links); a directory doesn't count.
bool FileExists(const std::string& path);
// Failures are reported, never raised; callers that ignore them say so.
bool DeleteFile(const std::string& path);
// The same for a file the program left behind: only a name that is ours
// (owned by this process's user, and no folder) is removed, so a file that
// another user put at the name in a shared folder stays, also for root.
bool DeleteOwnFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace mivrel
