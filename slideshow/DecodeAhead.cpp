#include "slideshow/DecodeAhead.h"

#include <mutex>

#include "io/FileStream.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "slideshow/RandomOrder.h"
#include "slideshow/SlideLoader.h"

namespace mivrel {

// Shared by the form and the helper's thread. The helper writes the digest
// before it decodes, so the tick can tell a match while the decode runs.
struct TDecodeAhead::Job {
  AheadRequest request;
  std::shared_ptr<BackgroundTask> task;
  std::shared_ptr<FittedDecode> result = std::make_shared<FittedDecode>();
  std::mutex mutex;
  bool digestKnown = false;  // false too when the bytes could not be read
  Sha256Digest digest{};
};

int NextAdvanceIndex(int count, int current, bool randomOrder, uint32_t seed) {
  if (count <= 0) return -1;
  if (randomOrder) return IndexFromSeed(NextRandSeed(seed), count);
  return current + 1 < count ? current + 1 : 0;
}

std::vector<uint8_t> AheadBytes(const AheadRequest& request) {
  // No lock is taken: the loader's own exclusive open must never fail on our account.
  // A slide too large to hold is decoded at its tick, from the file.
  std::vector<uint8_t> bytes = ReadWholeFileShared(request.sourcePath, kMaxSlideBytesInMemory);
  if (!request.decipher) return bytes;
  // A cipher of our own: the form's component belongs to the GUI thread.
  TEZXor cipher;
  TMemoryStream in(std::move(bytes));
  TMemoryStream out;
  XorTransform(cipher, in, out, request.userId);
  return std::move(out.Data());
}

const AheadRequest* TDecodeAhead::Held() const { return held_ ? &held_->request : nullptr; }

bool TDecodeAhead::HeldDone() const { return held_ && held_->task->Done(); }

void TDecodeAhead::SetRunner(ITaskRunner* runner) {
  Drop();
  runner_ = runner;
}

void TDecodeAhead::Drop() {
  if (!held_) return;
  held_->task->Cancel();
  held_.reset();
  ++counts_.dropped;
}

void TDecodeAhead::Plan(const std::optional<AheadRequest>& want) {
  if (held_ && want && held_->request == *want) return;
  Drop();
  if (!want || !runner_) return;
  auto job = std::make_shared<Job>();
  job->request = *want;
  CancelToken token = MakeCancelToken();
  // The work holds the job, never the form: it may outlive both.
  job->task = runner_->Start(
      [job, token] {
        std::vector<uint8_t> bytes;
        try {
          bytes = AheadBytes(job->request);
        } catch (...) {
          return;  // unreadable now: the tick reads it again and reports what it finds
        }
        const Sha256Digest digest = ContentDigest(bytes.data(), bytes.size());
        {
          std::lock_guard<std::mutex> lock(job->mutex);
          job->digest = digest;
          job->digestKnown = true;
        }
        if (token->load()) return;
        *job->result = DecodeFittedSlide(bytes.data(), bytes.size(), job->request.reader, job->request.settings,
                                         token.get());
      },
      token);
  held_ = std::move(job);
  ++counts_.started;
}

std::optional<TDecodeAhead::Match> TDecodeAhead::Take(const Sha256Digest& digest, SlideReader reader,
                                                      const FitSettings& settings) {
  if (!held_) return std::nullopt;
  bool same = held_->request.reader == reader && held_->request.settings == settings;
  if (same) {
    std::lock_guard<std::mutex> lock(held_->mutex);
    // A task that is done but never got to the digest could not read the file.
    same = held_->digestKnown && held_->digest == digest;
  }
  if (!same) {
    ++counts_.misses;
    Drop();
    return std::nullopt;
  }
  Match match{held_->task, held_->result};
  held_.reset();
  ++counts_.hits;
  return match;
}

}  // namespace mivrel
