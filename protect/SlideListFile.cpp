// Slide list files: reading one into the slide list, and deciphering or
// enciphering it in place without ever putting the user's file at risk.
#include "protect/SlideListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "app/SlideForm.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "platform/TextEncoding.h"
#include "protect/PrivateFile.h"
#include "protect/Settings.h"

namespace mivrel {

std::vector<std::string> SlideListLines(std::string_view text) {
  const size_t eot = text.find('\x1A');
  if (eot != std::string_view::npos) text = text.substr(0, eot);
  std::vector<std::string> lines;
  bool header = true;
  std::string line;
  size_t i = 0;
  // Code page 932's trail bytes are 0x40 and above, so CR, LF and 0x1A are
  // always characters of their own.
  while (i < text.size()) {
    size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) lf = text.size();
    line.clear();
    // A CR is never part of a line: before LF it belongs to the line end,
    // anywhere else it is dropped.
    for (size_t k = i; k < lf; ++k)
      if (text[k] != '\r') line.push_back(text[k]);
    i = lf < text.size() ? lf + 1 : lf;
    if (header)
      header = false;
    else
      lines.push_back(LineToUtf8(line));
  }
  return lines;
}

std::vector<std::string> SlideListEntries(std::string_view text) {
  std::vector<std::string> entries = SlideListLines(text);
  for (size_t n = 0; n < entries.size(); ++n) entries[n].insert(0, EntryPrefix(n));
  return entries;
}

namespace {

constexpr const char* kReadOnlyMedia = "スライドリストは書込みの出来ないメディアには置かないで下さい。";

enum class Replaced { Yes, ReadOnly, Failed };

bool ReadOnlyError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string FolderOf(const std::string& path) {
  const std::string dir = ExtractFileDir(path);
  return dir.empty() ? std::string(".") : dir;
}

// Where deleting the original would fail: a folder that cannot be written or
// a write-protected file. A folder or file without any write permission bit
// counts as protected also for a user the system would let through (root),
// as a read-only attribute would.
bool CanReplace(const std::string& path) {
  const std::string dir = FolderOf(path);
  struct stat ds, fs;
  if (stat(dir.c_str(), &ds) != 0 || stat(path.c_str(), &fs) != 0) return false;
  if ((ds.st_mode & 0222) == 0 || (fs.st_mode & 0222) == 0) return false;
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// So that the rename itself survives a crash.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// The original's own name (a link is followed, so the link stays a link).
std::string ReplacementTarget(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

class Replacer {
 public:
  Replacer(const std::function<int(const char*, const char*)>& hook) : hook_(hook) {}

  int Rename(const std::string& from, const std::string& to) const {
    return hook_ ? hook_(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
  }

  // Puts the complete, flushed `scratch` (`size` bytes) in the place of
  // `target` by one atomic rename inside the target's folder. Until that
  // rename the target keeps its bytes; nothing of ours is left behind.
  Replaced Replace(TPrivateFileStream& scratch, const std::string& target, mode_t mode, int64_t size) const {
    const std::string dir = FolderOf(target);
    struct stat ws, ds;
    const bool sameFs = stat(scratch.Path().c_str(), &ws) == 0 && stat(dir.c_str(), &ds) == 0 && ws.st_dev == ds.st_dev;
    if (sameFs) {
      if (!scratch.SetPermissions(mode) || !scratch.Close()) return Replaced::Failed;
      if (Rename(scratch.Path(), target) == 0) {
        SyncFolder(dir);
        return Replaced::Yes;
      }
      if (errno != EXDEV) return ReadOnlyError(errno) ? Replaced::ReadOnly : Replaced::Failed;
      // Bind mounts can share a device number yet refuse the rename: copy.
      std::unique_ptr<TFileStream> in;
      try {
        in = std::make_unique<TFileStream>(scratch.Path(), TFileStream::Mode::OpenReadExclusive);
      } catch (const EFOpenError&) {
        return Replaced::Failed;
      }
      return CopyInto(*in, target, mode, size);
    }
    if (!scratch.Rewind()) return Replaced::Failed;
    return CopyInto(scratch, target, mode, size);
  }

 private:
  // A copy under a temporary name created exclusively beside the target, then
  // renamed over it.
  Replaced CopyInto(TStream& from, const std::string& target, mode_t mode, int64_t size) const {
    const std::string dir = FolderOf(target);
    std::random_device rd;
    std::unique_ptr<TPrivateFileStream> out;
    std::string temp;
    for (int attempt = 0; !out; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
      temp = JoinPath(dir, "." + ExtractFileName(target) + ".mivrel-" + suffix);
      try {
        out = std::make_unique<TPrivateFileStream>(temp, TPrivateFileStream::Mode::CreateNew);
      } catch (const EFCreateError&) {
        const int error = errno;
        if (error == EEXIST && attempt < 16) continue;
        return ReadOnlyError(error) ? Replaced::ReadOnly : Replaced::Failed;
      }
    }
    auto fail = [&](Replaced how) {
      out->Close();
      DeleteFile(temp);
      return how;
    };
    uint8_t buffer[65536];
    int64_t copied = 0;
    for (;;) {
      const size_t n = from.Read(buffer, sizeof buffer);
      if (n == 0) break;
      if (out->Write(buffer, n) != n) return fail(Replaced::Failed);
      copied += static_cast<int64_t>(n);
    }
    // A read error looks like the end: only a complete copy may go in.
    if (copied != size || !out->Sync() || !out->SetPermissions(mode) || !out->Close()) return fail(Replaced::Failed);
    if (Rename(temp, target) != 0) {
      const int error = errno;
      DeleteFile(temp);
      return ReadOnlyError(error) ? Replaced::ReadOnly : Replaced::Failed;
    }
    SyncFolder(dir);
    return Replaced::Yes;
  }

  const std::function<int(const char*, const char*)>& hook_;
};

}  // namespace

void TSlideForm::FileCompress(const std::string& path, const std::string& password) {
  const std::string scratchPath = WorkPath("MivrelTmp");
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  const int64_t size = in.Size();
  struct stat original;
  const bool haveMode = stat(path.c_str(), &original) == 0;
  // The scratch file holds the deciphered text: owner-only, never through a link.
  TPrivateFileStream scratch(scratchPath, TPrivateFileStream::Mode::CreateOrEmpty);
  // It exists only while this runs, also when an error ends the run.
  struct ScratchGuard {
    TPrivateFileStream& file;
    ~ScratchGuard() {
      file.Close();
      DeleteFile(file.Path());
    }
  } guard{scratch};

  EZXor1.SetMode(XMD_PASSWORDONLY);
  EZXor1.SetPassword(KeyBytes(password));
  bool ok = EZXor1.Execute(in, scratch);
  in.Close();
  // A source that stopped early (a failed read looks like its end) must not
  // take the original's place either.
  ok = ok && haveMode && scratch.Size() == size && scratch.Sync();
  if (!ok) {
    ListMode = false;
    return;
  }
  const std::string target = ReplacementTarget(path);
  if (!CanReplace(target)) {
    scratch.Close();
    DeleteFile(scratchPath);
    Ui.MessageBox(kReadOnlyMedia, "Mivrel", MsgButtons::Ok, MsgIcon::None);
    ListMode = false;
    return;
  }
  const Replaced outcome =
      Replacer(SlideListRename).Replace(scratch, target, original.st_mode & 07777, size);
  if (outcome == Replaced::Yes) {
    ListMode = true;
    return;
  }
  scratch.Close();
  DeleteFile(scratchPath);
  if (outcome == Replaced::ReadOnly) Ui.MessageBox(kReadOnlyMedia, "Mivrel", MsgButtons::Ok, MsgIcon::None);
  ListMode = false;
}

void TSlideForm::ListReadClick() {
  Timer1.SetEnabled(false);
  CleanTempFilesIfNeeded();
  FileDialogOptions options;
  options.title = "スライドリストの指定";
  options.filters = ParseFilter("ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ|*.slt");
  const std::optional<std::string> chosen = Ui.OpenFileDialog(options);
  if (!chosen) {
    RestartTimerUnlessManual();
    return;
  }
  const std::string path = *chosen;
  FileListBox1.Clear();
  ListMode = true;
  FileCompress(path, ListPassword());
  // Not deciphered (and the file as it was): the list stays empty, the timer off.
  if (!ListMode) return;
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  const std::vector<std::string> lines =
      SlideListLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (size_t n = 0; n < lines.size(); ++n) FileListBox1.Add(EntryPrefix(n) + lines[n]);
  // Enciphered again; its outcome changes nothing of the show.
  FileCompress(path, ListPassword());
  ListMode = true;
  RestartTimerUnlessManual();
}

}  // namespace mivrel
