#include "slideshow/DecodeAhead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "image/SlideKind.h"
#include "image/bmp/BmpFormat.h"
#include "image/jpeg/JpegWorking.h"
#include "io/FileStream.h"
#include "io/Paths.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "slideshow/DecodeBudget.h"
#include "slideshow/RandomOrder.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

namespace {

// The most a fitted picture may hold: the panel's pixels.
uint64_t PanelPixels(int panelWidth, int panelHeight) {
  return static_cast<uint64_t>(std::max(panelWidth, 1)) * static_cast<uint64_t>(std::max(panelHeight, 1));
}

}  // namespace

uint64_t DecodeWorkingBytes(const uint8_t* data, size_t size, SlideReader reader, const FitSettings& settings) {
  uint64_t width = 0, height = 0, working = 0;
  if (reader == SlideReader::Jpeg) {
    working = jpeg::WorkingBytes(data, size, width, height);
  } else if (const bmp::Layout bmp = bmp::ParseLayout(data, size, size); bmp.signatureOk) {
    width = static_cast<uint64_t>(std::abs(bmp.width));
    height = static_cast<uint64_t>(std::abs(bmp.height));
  }
  // The fitted picture lies within the panel, and without enlargement within the picture.
  uint64_t fitted = PanelPixels(settings.panelWidth, settings.panelHeight);
  if (!settings.enlarge && width != 0 && height != 0) fitted = std::min(fitted, width * height);
  return fitted * 4 + working + (uint64_t{1} << 20);
}

// Shared by the form and the helper's worker. The helper writes the digest
// before it decodes, so the tick can tell a match while the decode runs.
struct TDecodeAhead::Job {
  AheadRequest request;
  std::shared_ptr<BackgroundTask> task;
  std::shared_ptr<FittedDecode> result = std::make_shared<FittedDecode>();
  CancelToken token = MakeCancelToken();  // a new one for each start
  // What its decode looks at: set when it is dropped, or gives way.
  CancelToken halt = MakeCancelToken();
  // The next advance's: it runs whatever the budget says.
  std::atomic<bool> front{false};
  // It has not decoded for the budget (it did not fit, or gave way to one
  // that must run); started again once it may.
  std::atomic<bool> deferred{false};
  std::atomic<bool> running{false};  // its task has begun
  std::mutex mutex;  // guards what follows, and `front` changing
  bool digestKnown = false;  // false too when the bytes could not be read
  Sha256Digest digest{};
  SlideReader reader = SlideReader::Jpeg;  // the request's, or the one a first slide's name chose
  std::shared_ptr<FolderListing> listing;  // a first slide's folder, once read
  // Its share of the budget: bytes, working memory and picture while it
  // decodes, then its fitted picture until it is taken or dropped.
  DecodeClaim claim;
  bool decoding = false;
  bool gaveWay = false;  // its decode was asked to stop for the budget

  static void Run(const std::shared_ptr<Job>& job);
  // Its share claimed, decoded, and decoded again after giving way, until
  // it is done, dropped or deferred.
  static void Decode(const std::shared_ptr<Job>& job, const AheadRequest& request, std::vector<uint8_t>& bytes,
                     const CancelToken& token, const CancelToken& halt);
  // The budget's share for `need`, or false (deferred or dropped). Before
  // it waits for room (behind the next advance's) it calls `beforeWait`.
  static bool Claim(const std::shared_ptr<Job>& job, uint64_t need, const CancelToken& token,
                    const std::function<void()>& beforeWait);
  // True when it stopped to give way: it decodes again once there is room.
  static bool Decoded(const std::shared_ptr<Job>& job, uint64_t need, const CancelToken& token);
  // Its share given back and nothing kept, with its lock held; true when it
  // stopped only to give way.
  static bool GiveBack(Job& job, const CancelToken& token);
  // Asked by a share that must be had: a job behind the next advance's stops
  // its decode, to decode again once there is room, or drops its picture,
  // to be decoded again later.
  static bool GiveWay(const std::weak_ptr<Job>& weak);
};

bool TDecodeAhead::Job::GiveWay(const std::weak_ptr<Job>& weak) {
  const std::shared_ptr<Job> job = weak.lock();
  if (!job) return true;
  std::lock_guard<std::mutex> lock(job->mutex);
  if (job->front.load()) return false;
  job->digestKnown = false;  // never matched from now on
  if (job->decoding) {
    job->gaveWay = true;
    job->halt->store(true);  // it gives its share back when its decode stops
    return true;
  }
  *job->result = FittedDecode();
  job->claim.Reset();
  job->deferred = true;
  return true;
}

bool TDecodeAhead::Job::Claim(const std::shared_ptr<Job>& job, uint64_t need, const CancelToken& token,
                              const std::function<void()>& beforeWait) {
  DecodeBudget& budget = DecodeBudget::Shared();
  DecodeBudget::GiveWay giveWay = [weak = std::weak_ptr<Job>(job)] { return GiveWay(weak); };
  const auto stop = [&] { return token->load() || job->front.load(); };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->decoding = true;  // asked to give way from now on, it stops before it decodes
    }
    // Behind the next advance's it waits for the room a decode under way
    // will give back, so that the read-ahead fills without waiting for a
    // plan; once it leads, its share must be had.
    std::optional<DecodeClaim> claim;
    while (!claim && !token->load()) {
      if (job->front.load()) {
        claim = budget.Take(need, token.get(), giveWay);
      } else if (!(claim = budget.TryTake(need, giveWay))) {
        beforeWait();
        if (!(claim = budget.TakeWhenFree(need, stop, giveWay)) && !job->front.load()) break;
      }
    }
    std::lock_guard<std::mutex> lock(job->mutex);
    job->decoding = false;
    if (token->load()) return false;  // the claim, if any, goes back here
    if (job->gaveWay) {
      job->gaveWay = false;
      job->halt->store(false);
      continue;  // asked at once to give way: it waits again
    }
    if (!claim) {
      job->deferred = true;
      return false;
    }
    job->claim = std::move(*claim);
    job->decoding = true;
    return true;
  }
}

bool TDecodeAhead::Job::GiveBack(Job& job, const CancelToken& token) {
  job.decoding = false;
  *job.result = FittedDecode();
  job.claim.Reset();
  const bool again = job.gaveWay && !token->load();
  job.gaveWay = false;
  if (again) job.halt->store(false);
  return again;
}

bool TDecodeAhead::Job::Decoded(const std::shared_ptr<Job>& job, uint64_t need, const CancelToken& token) {
  std::lock_guard<std::mutex> lock(job->mutex);
  // Dropped, or stopped for the budget: nothing is kept.
  if (token->load() || job->gaveWay) return GiveBack(*job, token);
  job->decoding = false;
  // Only the fitted picture stays, until the tick takes it or it is dropped.
  const Bitmap& picture = job->result->picture;
  job->claim.Keep(
      std::min<uint64_t>(need, static_cast<uint64_t>(picture.Height()) * static_cast<uint64_t>(picture.Stride())));
  return false;
}

void TDecodeAhead::Job::Run(const std::shared_ptr<Job>& job) {
  job->running = true;
  CancelToken token, halt;
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    token = job->token;
    halt = job->halt;
  }
  if (token->load()) return;
  AheadRequest request = job->request;
  std::vector<uint8_t> bytes;
  try {
    if (request.firstOfFolder) {
      auto listing = std::make_shared<FolderListing>(ReadFolderListing(request.folder, request.mask, token.get()));
      const int index =
          NextAdvanceIndex(static_cast<int>(listing->items.size()), -1, request.randomOrder, request.seed);
      if (index >= 0)
        request.sourcePath = SlidePathOf(listing->items[static_cast<size_t>(index)], false, request.folder);
      std::lock_guard<std::mutex> lock(job->mutex);
      job->listing = std::move(listing);
      if (index < 0 || !AheadReaderOf(request.sourcePath, request.encryptMode, request.reader, request.decipher))
        return;
      job->reader = request.reader;
    }
    if (token->load()) return;
    bytes = AheadBytes(request);
  } catch (...) {
    return;  // unreadable now: the tick reads it again and reports what it finds
  }
  Decode(job, request, bytes, token, halt);
}

void TDecodeAhead::Job::Decode(const std::shared_ptr<Job>& job, const AheadRequest& request,
                               std::vector<uint8_t>& bytes, const CancelToken& token, const CancelToken& halt) {
  const auto needOf = [&] {
    return bytes.size() + DecodeWorkingBytes(bytes.data(), bytes.size(), request.reader, request.settings);
  };
  for (;;) {
    // Decided before the digest is known to the tick, so that a match is
    // always a decode that runs.
    const uint64_t need = needOf();
    // Too large to hold beside the tick's own copy of the bytes: the tick decodes it.
    if (need > kMaxAheadDecodeBytes) return;
    // While it waits for room it holds none of the file: many may wait, and
    // a large file's bytes are tens of MB. It reads them again after.
    bool let = false;
    const auto letGo = [&] {
      bytes = std::vector<uint8_t>();
      let = true;
    };
    if (!Claim(job, need, token, letGo)) return;
    bool read = !let;
    try {
      if (let) bytes = AheadBytes(request);
      read = true;
    } catch (...) {
    }
    // Unreadable now (the tick reads it again), or grown meanwhile (claimed
    // again for what it is now).
    if (!read || needOf() > need) {
      std::lock_guard<std::mutex> lock(job->mutex);
      GiveBack(*job, token);
      if (!read) return;
      continue;
    }
    const Sha256Digest digest = ContentDigest(bytes.data(), bytes.size());
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      if (!token->load()) {
        job->digest = digest;
        job->digestKnown = true;
      }
    }
    if (!token->load())
      *job->result = DecodeFittedSlide(bytes.data(), bytes.size(), request.reader, request.settings, halt.get());
    if (!Decoded(job, need, token)) return;
  }
}

int NextAdvanceIndex(int count, int current, bool randomOrder, uint32_t seed) {
  if (count <= 0) return -1;
  if (randomOrder) return IndexFromSeed(NextRandSeed(seed), count);
  return current + 1 < count ? current + 1 : 0;
}

std::vector<int> NextAdvanceIndices(int count, int current, bool randomOrder, uint32_t seed, size_t depth) {
  std::vector<int> out;
  if (count <= 0) return out;
  for (size_t k = 0; k < depth; ++k) {
    current = NextAdvanceIndex(count, current, randomOrder, seed);
    seed = NextRandSeed(seed);
    out.push_back(current);
  }
  return out;
}

bool AheadReaderOf(const std::string& path, bool encryptMode, SlideReader& reader, bool& decipher) {
  // The loader's own choice, from the one slide-kind table.
  const SlideKind* kind = ShownSlideKind(UpperFileExt(path), encryptMode);
  if (!kind) return false;
  reader = kind->reader;
  decipher = kind->enciphered;
  return true;
}

std::vector<uint8_t> AheadBytes(const AheadRequest& request) {
  // No lock is taken: the loader's own exclusive open must never fail on our account.
  // A slide too large to hold is decoded at its tick, from the file.
  // A list line is looked for as the tick looks for it.
  const std::string path = request.listMode ? FoundListPath(request.sourcePath, "") : request.sourcePath;
  std::vector<uint8_t> bytes = ReadWholeFileShared(path, kMaxSlideBytesInMemory);
  if (!request.decipher) return bytes;
  // A cipher of our own: the form's component belongs to the GUI thread.
  TEZXor cipher;
  TMemoryStream in(std::move(bytes));
  TMemoryStream out;
  XorTransform(cipher, in, out, request.userId);
  return std::move(out.Data());
}

std::shared_ptr<FolderListing> TDecodeAhead::FolderListingAhead() const {
  if (held_.empty() || !held_.front()->request.firstOfFolder) return nullptr;
  std::lock_guard<std::mutex> lock(held_.front()->mutex);
  return held_.front()->listing;
}

const AheadRequest* TDecodeAhead::Held() const { return held_.empty() ? nullptr : &held_.front()->request; }

std::vector<AheadRequest> TDecodeAhead::HeldAll() const {
  std::vector<AheadRequest> out;
  for (const auto& job : held_) out.push_back(job->request);
  return out;
}

bool TDecodeAhead::HeldDone() const { return !held_.empty() && held_.front()->task->Done(); }

bool TDecodeAhead::AllDone() const {
  return std::all_of(held_.begin(), held_.end(),
                     [](const auto& job) { return job->task->Done() && !job->deferred.load(); });
}

size_t TDecodeAhead::ReadyInARow() const {
  size_t n = 0;
  while (n < held_.size() && held_[n]->task->Done() && !held_[n]->deferred.load()) ++n;
  return n;
}

unsigned AheadDepthFor(unsigned cores, uint64_t pictureBytes) {
  // One worker decodes the tick's slide too: it keeps no slides waiting.
  if (cores < 2) return 1;
  const unsigned byWorkers = std::min(2 * (cores - 1), 16u);
  const uint64_t byPictures =
      std::min<uint64_t>(kAheadPicturesShare / std::max<uint64_t>(pictureBytes, 1), kMaxAheadDepth);
  return std::max(byWorkers, static_cast<unsigned>(byPictures));
}

size_t TDecodeAhead::Depth(int panelWidth, int panelHeight) const {
  if (!runner_) return 0;
  const unsigned chosen = runner_->ChosenDepth();
  if (chosen) return chosen;
  return AheadDepthFor(runner_->Workers(), PanelPixels(panelWidth, panelHeight) * 4);
}

void TDecodeAhead::SetRunner(ITaskRunner* runner) {
  Drop();
  runner_ = runner;
}

void TDecodeAhead::DropFrom(size_t at) {
  if (held_.size() <= at) return;
  while (held_.size() > at) {
    Halt(*held_.back());
    held_.pop_back();
    ++counts_.dropped;
  }
  DecodeBudget::Shared().Wake();  // those waiting for room end
}

void TDecodeAhead::Drop() { DropFrom(0); }

void TDecodeAhead::Halt(Job& job) {
  std::lock_guard<std::mutex> lock(job.mutex);
  job.token->store(true);
  job.halt->store(true);
}

void TDecodeAhead::Start(const std::shared_ptr<Job>& job) {
  job->deferred = false;
  job->running = false;
  CancelToken token = MakeCancelToken();
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    job->digestKnown = false;
    job->token = token;
    job->halt = MakeCancelToken();
  }
  // The work holds the job, never the form: it may outlive both.
  job->task = runner_->Start([job] { Job::Run(job); }, token);
  ++counts_.started;
}

void TDecodeAhead::MakeFront(Job& job) {
  {
    // Under its lock: from now on it never gives way.
    std::lock_guard<std::mutex> lock(job.mutex);
    job.front = true;
  }
  DecodeBudget::Shared().Wake();  // waiting for room, it now must have it
}

void TDecodeAhead::Plan(const std::optional<AheadRequest>& want) {
  std::vector<AheadRequest> wants;
  if (want) wants.push_back(*want);
  Plan(wants);
}

void TDecodeAhead::Plan(const std::vector<AheadRequest>& wants) {
  size_t same = 0;
  while (same < held_.size() && same < wants.size() && held_[same]->request == wants[same]) ++same;
  DropFrom(same);
  if (!runner_) return;
  if (!held_.empty()) MakeFront(*held_.front());
  // One that waited for the budget runs again once it leads (or, when the
  // runner is done with it, once memory came free).
  const DecodeBudget& budget = DecodeBudget::Shared();
  for (const auto& job : held_) {
    if (job->deferred.load() && job->task->Done() && (job->front.load() || budget.InUse() < budget.Limit() / 2)) {
      ++counts_.deferred;
      Start(job);
    }
  }
  for (size_t k = same; k < wants.size(); ++k) {
    auto job = std::make_shared<Job>();
    job->request = wants[k];
    job->reader = wants[k].reader;
    job->front = held_.empty();
    held_.push_back(job);
    Start(job);
  }
}

std::optional<TDecodeAhead::Match> TDecodeAhead::Take(const Sha256Digest& digest, SlideReader reader,
                                                      const FitSettings& settings) {
  if (held_.empty()) return std::nullopt;
  const std::shared_ptr<Job> job = held_.front();
  bool same = job->request.settings == settings, unread = false;
  if (same) {
    std::lock_guard<std::mutex> lock(job->mutex);
    // A task that is done but never got to the digest could not read the
    // file, or waits for the budget. One that has not begun is handed over,
    // to run at the tick and be confirmed once done: the next advance's
    // always decodes what it read.
    unread = !job->digestKnown && !job->task->Done() && job->running.load();
    same = job->digestKnown ? job->reader == reader && job->digest == digest : !job->task->Done() && !unread;
  }
  if (unread) {
    // Begun on one thread but with nothing read yet: the tick decodes on
    // all of them instead, and the slides after it stay held.
    ++counts_.misses;
    Halt(*held_.front());
    held_.pop_front();
    ++counts_.dropped;
    if (!held_.empty()) MakeFront(*held_.front());
    DecodeBudget::Shared().Wake();
    return std::nullopt;
  }
  if (!same) {
    ++counts_.misses;
    Drop();
    return std::nullopt;
  }
  Match match{job->task, job->result, job};
  held_.pop_front();
  if (!held_.empty()) MakeFront(*held_.front());
  return match;
}

bool TDecodeAhead::Confirm(const Match& match, const Sha256Digest& digest, SlideReader reader) {
  bool same = false;
  if (match.task->Done()) {
    std::lock_guard<std::mutex> lock(match.job->mutex);
    same = match.job->reader == reader && match.job->digestKnown && match.job->digest == digest;
  }
  if (same) {
    ++counts_.hits;
    return true;
  }
  ++counts_.misses;
  Drop();  // it read other bytes than the tick: what follows it is in doubt too
  return false;
}

}  // namespace mivrel
