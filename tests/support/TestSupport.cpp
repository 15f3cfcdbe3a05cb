#include "support/TestSupport.h"

#include "image/Stretch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace mivrel::test {

void StretchInto(Bitmap& target, const Bitmap& source) {
  if (target.Empty() || source.Empty()) return;
  RowSampler sampler(target, source.Width(), source.Height());
  for (int sy : sampler.NeededRows()) sampler.PutRow(sy, source.ScanLine(sy), source.BytesPerPixel());
}

std::string NotOpaque(const Bitmap& bitmap) {
  if (bitmap.Format() != PixelFormat::Bgrx32) return "";
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if (const int a = bitmap.ScanLine(y)[static_cast<size_t>(x) * 4 + 3]; a != 0xFF)
        return "fourth byte " + std::to_string(a) + " at " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mivrel-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders made by tests must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  WriteFile(File(name), bytes);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  WriteFile(File(name), std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int Run(const std::string& command) { return std::system(command.c_str()); }

namespace {
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
}  // namespace

std::vector<uint8_t> MakeBmp24(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t image = row * static_cast<uint32_t>(height);
  std::vector<uint8_t> v;
  v.push_back('B');
  v.push_back('M');
  Put32(v, 54 + image);
  Put32(v, 0);
  Put32(v, 54);
  Put32(v, 40);
  Put32(v, static_cast<uint32_t>(width));
  Put32(v, static_cast<uint32_t>(height));
  Put16(v, 1);
  Put16(v, 24);
  Put32(v, 0);
  Put32(v, image);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);
  for (int y = height - 1; y >= 0; --y) {
    const size_t start = v.size();
    for (int x = 0; x < width; ++x) {
      const uint32_t c = pixel(x, y);
      v.push_back(c & 0xFF);
      v.push_back((c >> 8) & 0xFF);
      v.push_back((c >> 16) & 0xFF);
    }
    while (v.size() - start < row) v.push_back(0);
  }
  return v;
}

std::vector<uint8_t> MakeFlatBmp24(int width, int height, uint32_t rgb) {
  return MakeBmp24(width, height, [rgb](int, int) { return rgb; });
}

Bitmap MakeBitmap(int width, int height, const std::function<uint32_t(int, int)>& pixel, PixelFormat format) {
  Bitmap b(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = pixel(x, y);
      uint8_t* p = b.ScanLine(y) + static_cast<size_t>(x) * b.BytesPerPixel();
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  return b;
}

CwdGuard::CwdGuard() {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) saved_ = buf;
}

CwdGuard::~CwdGuard() {
  if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
  }
}

MsgResult ScriptedToolkit::MessageBox(const std::string& text, const std::string& caption,
                                      MsgButtons buttons, MsgIcon icon) {
  return Ask(MsgId::Unnamed, text, caption, buttons, icon);
}

MsgResult ScriptedToolkit::Ask(MsgId id, const std::string& text, const std::string& caption, MsgButtons buttons,
                               MsgIcon icon) {
  boxes.push_back({text, caption, buttons, icon, id});
  if (onBox) onBox(boxes.back());
  if (!answers.empty()) {
    MsgResult r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
  return buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
}

bool ScriptedToolkit::RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) {
  if (++waits == closeAtWait) {
    if (cancel) cancel->store(true);
    return false;
  }
  work();
  return true;
}

std::optional<std::string> ScriptedToolkit::OpenFileDialog(const FileDialogOptions& options) {
  openDialogs.push_back(options);
  if (openAnswers.empty()) return std::nullopt;
  auto r = openAnswers.front();
  openAnswers.erase(openAnswers.begin());
  return r;
}

std::optional<std::string> ScriptedToolkit::SaveFileDialog(const FileDialogOptions& options) {
  saveDialogs.push_back(options);
  if (saveAnswers.empty()) return std::nullopt;
  auto r = saveAnswers.front();
  saveAnswers.erase(saveAnswers.begin());
  return r;
}

void ScriptedToolkit::ShowModal(TForm& dialog) {
  if (onModal) onModal(dialog);
  if (!dialog.Closed()) dialog.Close(TModalResult::Cancel);
}

void ScriptedToolkit::ShowErrorReport(const std::string& text, const std::string&) {
  errorReports.push_back(text);
}

}  // namespace mivrel::test
