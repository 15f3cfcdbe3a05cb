// Decoding ahead beside the GUI thread: how deep, what a decode holds at its
// peak, and how helpers end (cancelled inside a scan, dropped alone at a
// tick, outliving everyone).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/BackgroundTask.h"
#include "base/Progress.h"
#include "base/ThreadPool.h"
#include "image/ImageErrors.h"
#include "image/SlideKind.h"
#include "image/jpeg/JpegCodec.h"
#include "io/ContentDigest.h"
#include "slideshow/DecodeAhead.h"
#include "slideshow/DecodeBudget.h"
#include "support/TestSupport.h"
#include "support/JpegFixtures.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG of the library's test pattern: only its size matters here.
Bytes MakeJpeg(int w, int h) {
  test::JpegLayout layout;
  layout.width = w;
  layout.height = h;
  return test::EncodeJpeg(layout);
}

TEST(AheadDepthFor, HoldsABurstBeyondWhatTheBackgroundShareDecodesAtOnce) {
  const uint64_t panel800 = 800u * 600u * 4u, panel4k = 3840u * 2160u * 4u;
  for (const uint64_t picture : {panel800, panel4k}) EXPECT_EQ(AheadDepthFor(1, picture), 1u);
  for (unsigned cores : {2u, 3u, 4u, 6u, 9u, 15u, 32u}) {
    const unsigned share = ThreadPool(cores).BackgroundLimit();
    // Large pictures: every background worker has a slide, and as many
    // again wait finished.
    const unsigned large = AheadDepthFor(cores, panel4k);
    EXPECT_LE(large, 16u) << cores;
    EXPECT_GE(large, std::min(2 * share, 16u)) << cores;
    // Small ones: as many as their pictures fit in their share, never fewer.
    const unsigned small = AheadDepthFor(cores, panel800);
    EXPECT_EQ(small, std::max(large, kMaxAheadDepth)) << cores;
    EXPECT_LE(small * panel800, kAheadPicturesShare) << cores;
    const unsigned between = AheadDepthFor(cores, 1920u * 1080u * 4u);
    EXPECT_GE(between, large) << cores;
    EXPECT_LE(between, small) << cores;
    EXPECT_TRUE(between == large || between * 1920u * 1080u * 4u <= kAheadPicturesShare) << cores;
  }
}

TEST(DecodeWorkingBytes, CountsAProgressiveFilesCoefficientsAndThePanel) {
  const FitSettings panel{800, 600, false, PixelFormat::Bgrx32};
  test::JpegLayout layout;
  layout.width = 1000;
  layout.height = 800;
  const Bytes baseline = test::EncodeJpeg(layout);
  layout.progressive = true;
  const Bytes progressive = test::EncodeJpeg(layout);
  const uint64_t fitted = 800u * 600u * 4u;
  // 4:2:0: 125 x 100 luma blocks and two chroma planes of 63 x 50, 128 bytes each.
  const uint64_t coefficients = (125u * 100u + 2u * 63u * 50u) * 128u;
  const uint64_t base = DecodeWorkingBytes(baseline.data(), baseline.size(), SlideReader::Jpeg, panel);
  const uint64_t prog = DecodeWorkingBytes(progressive.data(), progressive.size(), SlideReader::Jpeg, panel);
  EXPECT_GE(base, fitted);
  EXPECT_LT(base, fitted + (uint64_t{2} << 20));
  EXPECT_GE(prog, fitted + coefficients);
  EXPECT_LT(prog, fitted + coefficients * 2);
  // A header cut short after its frame header counts what that says.
  for (const Bytes* whole : {&baseline, &progressive}) {
    const Bytes cut(whole->begin(), whole->begin() + static_cast<long>(test::FindJpegMarker(*whole, 0xC4)));
    EXPECT_EQ(DecodeWorkingBytes(cut.data(), cut.size(), SlideReader::Jpeg, panel),
              DecodeWorkingBytes(whole->data(), whole->size(), SlideReader::Jpeg, panel));
  }
  // What a reader cannot parse still counts its picture.
  EXPECT_GE(DecodeWorkingBytes(nullptr, 0, SlideReader::Bmp, panel), fitted);
  // A picture smaller than the panel is fitted at its own size unless enlarged.
  const Bytes small = test::MakeFlatBmp24(100, 50, 0x123456);
  EXPECT_LT(DecodeWorkingBytes(small.data(), small.size(), SlideReader::Bmp, panel), fitted);
  EXPECT_GE(DecodeWorkingBytes(small.data(), small.size(), SlideReader::Bmp, {800, 600, true, PixelFormat::Bgrx32}),
            fitted);
}

// The progress hook as a counter of the library's rows of MCUs on this
// thread, setting the flag at one of them.
thread_local int progressCalls = 0;
thread_local int cancelAtCall = 0;
thread_local std::atomic<bool>* cancelFlag = nullptr;
void CountAndCancel() noexcept {
  if (!cancelFlag) return;  // another thread's decode
  if (++progressCalls == cancelAtCall) cancelFlag->store(true);
}

// A dropped progressive decode stops inside the scan it is taking in, at
// the next row of MCUs, not at the scan's end: on the one-thread road (the
// library's, which every other road falls back to).
TEST(DecodeAheadThreads, ACancelInsideAProgressiveScanEndsTheDecodeAtTheNextRow) {
  test::JpegLayout layout;
  layout.width = 1024;
  layout.height = 1024;  // 64 rows of 16 x 16 MCUs in the first scan
  layout.progressive = true;
  const Bytes file = test::EncodeJpeg(layout);
  std::atomic<bool> cancel{false};
  DecodeOptions options;
  options.cancel = &cancel;
  options.threads = 1;
  auto decode = [&] {
    return DecodeJpegFitted(file.data(), file.size(), [](int, int) { return PictureSize{100, 100}; },
                            PixelFormat::Bgrx32, options);
  };
  cancelFlag = &cancel;
  const ProgressHook before = SetProgressHook(CountAndCancel);
  EXPECT_NO_THROW(decode());
  const int allCalls = progressCalls;
  progressCalls = 0;
  cancelAtCall = 10;
  EXPECT_THROW(decode(), EDecodeCancelled);
  SetProgressHook(before);
  cancelFlag = nullptr;
  // A call for each row of MCUs of each of the ten scans.
  EXPECT_GT(allCalls, 8 * 64);
  // Not one more row after the flag was set, inside the first scan.
  EXPECT_EQ(progressCalls, cancelAtCall);
}

// A tick whose helper has begun but read nothing yet (here: it waits for
// its share, the budget full) decodes the slide itself and drops that
// helper alone: the slides after it stay held and are taken at their ticks.
TEST(DecodeAheadThreads, AHelperBegunButUnreadIsDroppedAloneAtItsTick) {
  test::TempDir dir;
  dir.Write("x.jpg", MakeJpeg(600, 400));
  dir.Write("y.jpg", MakeJpeg(400, 600));
  DecodeBudget& budget = DecodeBudget::Shared();
  std::optional<DecodeClaim> full = budget.TryTake(budget.Limit() - budget.InUse());
  ASSERT_TRUE(full);
  PoolTaskRunner runner;
  TDecodeAhead ahead(&runner);
  std::vector<AheadRequest> wants(2);
  for (int i = 0; i < 2; ++i) {
    wants[i].sourcePath = dir.File(i == 0 ? "x.jpg" : "y.jpg");
    wants[i].settings = {80, 60, false, PixelFormat::Bgrx32};
    wants[i].index = i;
  }
  ahead.Plan(wants);
  // The next advance's helper waits for its share, which goes first.
  for (int i = 0; i < 3000 && budget.TryTake(0); ++i) usleep(1000);
  ASSERT_FALSE(budget.TryTake(0));
  auto digestOf = [&](const char* name) {
    const Bytes bytes = test::ReadFile(dir.File(name));
    return ContentDigest(bytes.data(), bytes.size());
  };
  EXPECT_FALSE(ahead.Take(digestOf("x.jpg"), SlideReader::Jpeg, wants[0].settings));
  ASSERT_NE(ahead.Held(), nullptr);
  EXPECT_EQ(ahead.Held()->index, 1);
  EXPECT_EQ(ahead.Stats().misses, 1);
  full.reset();
  // Its tick comes once it has read its file (one that has begun and read
  // nothing would be dropped alone too, which is the case above).
  for (int i = 0; i < 5000 && !ahead.HeldDone(); ++i) usleep(1000);
  ASSERT_TRUE(ahead.HeldDone());
  auto match = ahead.Take(digestOf("y.jpg"), SlideReader::Jpeg, wants[1].settings);
  ASSERT_TRUE(match);
  match->task->Wait();
  EXPECT_TRUE(ahead.Confirm(*match, digestOf("y.jpg"), SlideReader::Jpeg));
  EXPECT_EQ(match->result->picture.Width(), 40);
  EXPECT_EQ(match->result->picture.Height(), 60);
}

// The helper's task may outlive everyone: it owns what it touches.
TEST(DecodeAheadThreads, ADroppedTaskRunsOutOnItsOwnAndTheTickDecodesAgain) {
  test::TempDir dir;
  dir.Write("x.jpg", MakeJpeg(600, 400));
  PoolTaskRunner runner;
  std::shared_ptr<BackgroundTask> abandoned;
  {
    TDecodeAhead ahead(&runner);
    AheadRequest r;
    r.sourcePath = dir.File("x.jpg");
    r.settings = {80, 60, false, PixelFormat::Bgrx32};
    ahead.Plan(r);
    ASSERT_NE(ahead.Held(), nullptr);
    const Bytes bytes = test::ReadFile(dir.File("x.jpg"));
    const Sha256Digest digest = ContentDigest(bytes.data(), bytes.size());
    // Other settings: no match, and the request is dropped with its token set.
    EXPECT_FALSE(ahead.Take(digest, SlideReader::Jpeg, {81, 60, false, PixelFormat::Bgrx32}));
    EXPECT_EQ(ahead.Held(), nullptr);
    r.index = 1;
    ahead.Plan(r);
    // Handed over once it has read its file (begun with nothing read, it
    // would be dropped alone), confirmed once done.
    for (int i = 0; i < 5000 && !ahead.HeldDone(); ++i) usleep(1000);
    ASSERT_TRUE(ahead.HeldDone());
    auto match = ahead.Take(digest, SlideReader::Jpeg, r.settings);
    ASSERT_TRUE(match);
    match->task->Wait();
    EXPECT_TRUE(ahead.Confirm(*match, digest, SlideReader::Jpeg));
    ASSERT_TRUE(match->result->Ok());
    EXPECT_EQ(match->result->picture.Width(), 80);
    EXPECT_EQ(match->result->picture.Height(), 53);
    r.index = 2;
    ahead.Plan(r);
  }  // dropped here, maybe still running
}

}  // namespace
}  // namespace mivrel
