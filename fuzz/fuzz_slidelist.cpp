// The slide-list reader on arbitrary deciphered bytes: lines to entries, and
// every entry back to its line through the loader's strip rule. Then the
// entries are taken as hostile output names: each is written, by the output
// rules, inside a scratch folder that holds links, FIFOs and devices of ours
// and (as root) of another user, and no write may reach the folder beside
// it, break a fixture or wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "protect/SlideListFile.h"

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr size_t kNamesPerInput = 4;
const std::string kVictim = "victim";

// Made once per run and removed at its end.
struct Scratch {
  std::string root, inside, outside;
  struct Fixture {
    std::string name;  // inside
    mode_t kind;       // what it must stay
    uid_t owner;       // whose it must stay
  };
  std::vector<Fixture> fixtures;
  // Readers held open on a FIFO of ours (drained) and on theirs (which must
  // never get a byte).
  int ourReader = -1, theirReader = -1;

  Scratch() {
    // In memory where there is a tmpfs: every write that goes through is
    // synced, which costs nothing there.
    char shm[] = "/dev/shm/mivrel-fuzz-slidelist-XXXXXX";
    char tmp[] = "/tmp/mivrel-fuzz-slidelist-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) std::abort();
    root = made;
    inside = root + "/in";
    outside = root + "/outside";
    Folder(inside, 0755);
    Folder(outside, 0755);
    Put(outside + "/victim.txt");
    Folder(inside + "/sub", 0755);
    Folder(inside + "/shared", 01777);
    // Ours: followed, and all of them lead inside or to harmless devices.
    Link("null", "/dev/null");
    Link("full", "/dev/full");
    Link("loop1", "loop2");
    Link("loop2", "loop1");
    Link("self", ".");
    Link("down", "sub");
    Link("shared/ours", "../sub");
    Fifo("fifo", getuid());
    ourReader = Fifo("read", getuid(), true);
    // Ours to replace: a write through "down" or "self" may do so.
    Put(inside + "/sub/kept.bmp");
    fixtures.push_back({"sub", S_IFDIR, getuid()});
    fixtures.push_back({"shared", S_IFDIR, getuid()});
    fixtures.push_back({"sub/kept.bmp", S_IFREG, getuid()});
    if (geteuid() == 0) {
      // Another user's, in the shared folder: every one of them is refused,
      // and they are the only ways out.
      Link("shared/up", "../../outside", kOtherUser);
      Link("shared/victim", outside + "/victim.txt", kOtherUser);
      Link("shared/rel", "up/victim.txt", kOtherUser);
      theirReader = Fifo("shared/theirfifo", kOtherUser, true);
      Put(inside + "/shared/theirfile", kOtherUser);
      fixtures.push_back({"shared/theirfile", S_IFREG, kOtherUser});
    }
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void Folder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) std::abort();
  }
  void Put(const std::string& path, uid_t owner = getuid()) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, kVictim.data(), kVictim.size()) != static_cast<ssize_t>(kVictim.size())) std::abort();
    close(fd);
    if (chown(path.c_str(), owner, owner) != 0) std::abort();
  }
  void Link(const std::string& name, const std::string& to, uid_t owner = getuid()) {
    const std::string path = inside + "/" + name;
    if (symlink(to.c_str(), path.c_str()) != 0 || lchown(path.c_str(), owner, owner) != 0) std::abort();
    fixtures.push_back({name, S_IFLNK, owner});
  }
  // With `reader`, a descriptor that reads it without blocking.
  int Fifo(const std::string& name, uid_t owner, bool reader = false) {
    const std::string path = inside + "/" + name;
    if (mkfifo(path.c_str(), 0666) != 0 || chown(path.c_str(), owner, owner) != 0) std::abort();
    fixtures.push_back({name, S_IFIFO, owner});
    return reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  }
  // What is waiting in a FIFO's reader.
  static size_t Drain(int fd) {
    size_t got = 0;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) got += static_cast<size_t>(n);
    return got;
  }

  // Removes what the writes made inside, and checks that nothing else moved.
  void CheckAndClean() {
    std::set<std::string> known;
    for (const Fixture& f : fixtures) {
      struct stat st;
      if (lstat((inside + "/" + f.name).c_str(), &st) != 0 || (st.st_mode & S_IFMT) != f.kind || st.st_uid != f.owner)
        std::abort();
      known.insert(f.name);
    }
    Drain(ourReader);
    if (Drain(theirReader) != 0) std::abort();
    if (geteuid() == 0 && std::filesystem::file_size(inside + "/shared/theirfile") != kVictim.size()) std::abort();
    for (const char* dir : {"", "sub", "shared"}) {
      const std::string at = *dir ? inside + "/" + dir : inside;
      for (const auto& entry : std::filesystem::directory_iterator(at)) {
        const std::string name = (*dir ? std::string(dir) + "/" : std::string()) + entry.path().filename().string();
        if (!known.count(name)) std::filesystem::remove(entry.path());
      }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
      names.push_back(entry.path().filename().string());
    if (names != std::vector<std::string>{"victim.txt"}) std::abort();
    if (std::filesystem::file_size(outside + "/victim.txt") != kVictim.size()) std::abort();
  }
};

// An entry as a name inside the scratch folder: never absolute and never
// climbing out by its own "..", so only a link can lead elsewhere.
bool InsideName(const std::string& line) {
  if (line.empty() || line.size() > 200 || line.find('\0') != std::string::npos) return false;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t end = std::min(line.find('/', at), line.size());
    if (line.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = mivrel::SlideListLines(text);
  size_t lineEnds = 0;
  for (char c : text) lineEnds += c == '\n';
  if (lines.size() > lineEnds) std::abort();  // the header takes one line
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.find_first_of("\r\n\x1A") != std::string::npos) std::abort();
    const std::string entry = mivrel::EntryPrefix(n) + line;
    if (mivrel::SlidePathFromEntry(entry) != line) std::abort();
  }

  size_t written = 0;
  for (const std::string& line : lines) {
    if (written == kNamesPerInput) break;
    std::string name = line;
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (!InsideName(name)) continue;
    ++written;
    const uint8_t byte = 'x';
    try {
      mivrel::WriteFileAtomically(scratch.inside + "/" + name, &byte, 1);
    } catch (const mivrel::EFCreateError&) {
      // Refused or failed: either is fine, as long as nothing else moved.
    }
    scratch.CheckAndClean();
  }
  return 0;
}
