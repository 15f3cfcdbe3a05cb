#include "slideshow/SlideLoader.h"

#include <algorithm>

#include "base/Errors.h"
#include "base/TextEncoding.h"
#include "io/ContentDigest.h"
#include "io/FileByteSource.h"
#include "io/FileStream.h"
#include "io/Paths.h"
#include "protect/SlideListEntry.h"
#include "image/FitRule.h"
#include "image/ImageErrors.h"

namespace mivrel {

namespace {
bool IsEmptyFile(const std::string& path) {
  try {
    return TFileStream(path, TFileStream::Mode::OpenReadExclusive).Size() == 0;
  } catch (const Exception&) {
    return false;
  }
}
}  // namespace

std::string SlidePathOf(const std::string& entry, bool listMode, const std::string& folder) {
  return listMode ? SlidePathFromEntry(entry) : JoinPath(folder, entry);
}

std::string SizeText(int width, int height) {
  return "(" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

SlideReader ReaderForPath(const std::string& path) { return ReaderForExtension(UpperFileExt(path)); }

namespace {
// The fit around one reader call: `load(choose)` decodes with the chooser.
// `isEmpty()` tells, after a failure, whether there were no bytes at all.
template <class Load, class IsEmpty>
LoadedSlide FitWith(bool bmp, int panelWidth, int panelHeight, bool enlarge,
                    const std::function<void(int, int)>& onSourceSize, Load load, IsEmpty isEmpty) {
  LoadedSlide out;
  auto choose = [&](int w, int h) -> PictureSize {
    out.sourceWidth = w;
    out.sourceHeight = h;
    // A JPEG's size is known from its header, even if its data then fails.
    if (!bmp && onSourceSize) onSourceSize(w, h);
    if (w <= 0 || h <= 0) return {0, 0};
    const FitResult fit = FitAndCentre(panelWidth, panelHeight, w, h, enlarge);
    return {fit.width, fit.height};
  };
  try {
    out.picture = load(TargetChooser(choose));
  } catch (const EJPEG&) {
    // libjpeg refuses an empty file outright; like an empty BMP it is a
    // 0 by 0 picture, and its size is shown as such.
    if (bmp || !isEmpty()) throw;
    choose(0, 0);
  }
  if (bmp && onSourceSize) onSourceSize(out.sourceWidth, out.sourceHeight);
  // An empty file loads as a 0 by 0 picture; it cannot be fitted or shown.
  if (out.sourceWidth <= 0 || out.sourceHeight <= 0) throw EInvalidGraphic("画像の幅または高さが 0 です");
  return out;
}
}  // namespace

LoadedSlide LoadFittedSlide(const std::string& path, int panelWidth, int panelHeight, bool enlarge,
                            const std::function<void(int, int)>& onSourceSize) {
  const SlideReader reader = ReaderForPath(path);
  return FitWith(
      reader == SlideReader::Bmp, panelWidth, panelHeight, enlarge, onSourceSize,
      [&](const TargetChooser& choose) {
        TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
        const TFileByteSource source(in);
        return LoadSlideFitted(reader, source, choose);
      },
      [&] { return IsEmptyFile(path); });
}

namespace {
// A fitted decode as a value: `load(choose)` runs the reader.
template <class Load, class IsEmpty>
FittedDecode DecodeWith(SlideReader reader, const FitSettings& settings, Load load, IsEmpty isEmpty) {
  FittedDecode out;
  try {
    LoadedSlide slide = FitWith(
        reader == SlideReader::Bmp, settings.panelWidth, settings.panelHeight, settings.enlarge,
        [&](int w, int h) {
          out.sizeKnown = true;
          out.sourceWidth = w;
          out.sourceHeight = h;
        },
        load, isEmpty);
    out.picture = std::move(slide.picture);
  } catch (const EInvalidGraphic&) {
    out.picture = Bitmap();
    out.invalidGraphic = true;
  } catch (...) {
    out.picture = Bitmap();
    out.otherError = std::current_exception();
  }
  return out;
}
}  // namespace

FittedDecode DecodeFittedSlide(const uint8_t* data, size_t size, SlideReader reader, const FitSettings& settings,
                               const std::atomic<bool>* cancel) {
  DecodeOptions options;
  options.cancel = cancel;
  return DecodeWith(
      reader, settings,
      [&](const TargetChooser& choose) {
        return LoadSlideFitted(reader, TMemorySource(data, size), choose, settings.format, options);
      },
      [&] { return size == 0; });
}

FittedDecode DecodeFittedFile(TFileStream& in, SlideReader reader, const FitSettings& settings,
                              const std::atomic<bool>* cancel) {
  DecodeOptions options;
  options.cancel = cancel;
  return DecodeWith(
      reader, settings,
      [&](const TargetChooser& choose) {
        const TFileByteSource source(in);
        return LoadSlideFitted(reader, source, choose, settings.format, options);
      },
      [&] { return in.Size() == 0; });
}

void SlideFile::Digest() {
  if (!whole || digested) return;
  digest = ContentDigest(bytes.data(), bytes.size());
  digested = true;
}

std::shared_ptr<SlideFile> ReadSlideFile(const std::string& path, const FileIdentity* written,
                                         const std::string& searchDirs, bool digest, DecodeBudget* budget,
                                         const std::atomic<bool>* cancel) {
  if (!SlideFileExists(path, searchDirs)) return nullptr;
  auto file = std::make_shared<SlideFile>([&]() -> TFileStream {
    if (written) return TFileStream::OpenReadVerified(path, *written);
    return TFileStream(path, TFileStream::Mode::OpenReadExclusive);
  });
  // A larger file is decoded from the open file, reading only what the reader needs.
  const auto size = static_cast<uint64_t>(std::max<int64_t>(file->in.Size(), 0));
  if (size > kMaxSlideBytesInMemory) return file;
  file->whole = true;
  if (budget) {
    if (std::optional<DecodeClaim> claim = budget->Take(size, cancel)) {
      // Held until the run ends, not a decode that ends by itself.
      claim->Keep(size);
      file->claim = std::move(*claim);
    }
  }
  if (!digest) {
    file->bytes = ReadWholeFileBytes(file->in);
    return file;
  }
  DigestedFile read = ReadWholeFileDigested(file->in);
  file->bytes = std::move(read.bytes);
  file->digest = read.digest;
  file->digested = true;
  return file;
}

bool SlideFileExists(const std::string& path, const std::string& searchDirs) {
  if (FileExists(path)) return true;
  size_t start = 0;
  while (start <= searchDirs.size()) {
    const size_t semi = searchDirs.find(';', start);
    const std::string dir =
        searchDirs.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!dir.empty()) {
      const std::string candidate = dir.back() == kPathSeparator ? dir + path : JoinPath(dir, path);
      if (FileExists(candidate)) return true;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return false;
}

std::optional<std::string> ListPathInUtf8(const std::string& path) {
  std::string utf8 = LineToUtf8(path);
  if (utf8 == path) return std::nullopt;
  return utf8;
}

std::string FoundListPath(const std::string& path, const std::string& searchDirs) {
  if (SlideFileExists(path, searchDirs)) return path;
  const std::optional<std::string> utf8 = ListPathInUtf8(path);
  return utf8 && SlideFileExists(*utf8, searchDirs) ? *utf8 : path;
}

}  // namespace mivrel
