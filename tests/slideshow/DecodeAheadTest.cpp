// Decoding the next slide ahead: used only for the very bytes and fit the
// tick finds, invisible in what the show does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/BackgroundTask.h"
#include "base/ThreadPool.h"
#include "image/SlideKind.h"
#include "image/jpeg/JpegCodec.h"
#include "io/Paths.h"
#include "protect/SlideListEntry.h"
#include "slideshow/DecodeAhead.h"
#include "slideshow/DecodeBudget.h"
#include "support/FormFixture.h"
#include "support/JpegFixtures.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

bool SamePixels(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * a.BytesPerPixel()) != 0)
      return false;
  return true;
}

uint32_t Pixel(int x, int y) { return static_cast<uint32_t>((x * 37) << 16 | (y * 53) << 8 | ((x + y) * 11)) & 0xFFFFFF; }
Bytes MakeJpeg(int w, int h) { return EncodeJpeg(test::MakeBitmap(w, h, Pixel)); }
Bytes Encipher(const Bytes& plain, const std::string& key) {
  Bytes out(plain.size());
  for (size_t k = 0; k < plain.size(); ++k)
    out[k] = static_cast<uint8_t>(plain[k] ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  return out;
}

TEST(NextAdvanceIndex, FollowsTheAdvanceStep) {
  struct Case {
    int count, current;
    bool random;
    uint32_t seed;
    int want;
  };
  const Case cases[] = {
      {0, -1, false, 0, -1}, {0, -1, true, 5, -1}, {3, -1, false, 0, 0}, {3, 0, false, 0, 1},
      {3, 2, false, 0, 0},   {1, 0, false, 0, 0},  {1, 0, true, 99, 0},
      // The draw of the seed's next state, the seed itself untouched.
      {10, 3, true, 0, static_cast<int>((uint64_t{1} * 10) >> 32)},
      {10, 3, true, 12345, static_cast<int>((uint64_t{12345u * 134775813u + 1u} * 10) >> 32)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextAdvanceIndex(c.count, c.current, c.random, c.seed), c.want)
        << c.count << " " << c.current << " " << c.random << " " << c.seed;
}

class DecodeAheadTest : public test::FormFixture {
 protected:
  InlineTaskRunner runner;  // decodes at Plan, on this thread: every outcome is deterministic
  void StartAhead() {
    Start();
    form->DecodeAhead.SetRunner(&runner);
  }
  // A tick as the shell runs it: the handler, then the plan for the next one.
  void ShellTick() {
    Tick();
    form->PlanDecodeAhead();
  }
};

TEST_F(DecodeAheadTest, TheNextSlideIsDecodedAheadAndShownExactlyAsWithout) {
  dir.Write("a.jpg", MakeJpeg(1200, 500));
  dir.Write("b.bmp", test::MakeBmp24(900, 1300, Pixel));
  dir.Write("c.jpg", MakeJpeg(30, 20));
  // Without decoding ahead first: the pictures to expect.
  Start();
  std::vector<Bitmap> want;
  std::vector<std::string> sizes;
  for (int i = 0; i < 4; ++i) {
    Tick();
    want.push_back(form->Image1.Picture().ConvertedTo(form->Image1.Picture().Format()));
    sizes.push_back(form->sb.Panels[1].Text);
  }
  form.reset();

  StartAhead();
  for (int i = 0; i < 4; ++i) {
    ShellTick();
    EXPECT_TRUE(SamePixels(form->Image1.Picture(), want[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(form->sb.Panels[1].Text, sizes[static_cast<size_t>(i)]) << i;
    ASSERT_NE(form->DecodeAhead.Held(), nullptr);
    EXPECT_EQ(form->DecodeAhead.Held()->index, (i + 1) % 3);
  }
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 3);  // every tick but the first
  EXPECT_EQ(form->DecodeAhead.Stats().misses, 0);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DecodeAheadTest, AFileRewrittenWithTheSameSizeAndTimeShowsItsNewContent) {
  dir.Write("a.bmp", test::MakeFlatBmp24(8, 8, 0x102030));
  dir.Write("b.bmp", test::MakeFlatBmp24(8, 8, 0xFF0000));
  StartAhead();
  ShellTick();  // a on screen, b decoded ahead
  struct stat before{};
  ASSERT_EQ(stat(dir.File("b.bmp").c_str(), &before), 0);
  dir.Write("b.bmp", test::MakeFlatBmp24(8, 8, 0x0000FF));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("b.bmp").c_str(), times, 0), 0);
  struct stat after{};
  ASSERT_EQ(stat(dir.File("b.bmp").c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  ShellTick();
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 0);
  EXPECT_EQ(form->DecodeAhead.Stats().misses, 1);
  EXPECT_EQ(form->Image1.Picture().PixelRgb(3, 3), 0x0000FFu);
}

// A slide too large to hold in memory is never read whole: it is not
// decoded ahead, and its tick decodes it straight from the file, to the
// picture a decode of its bytes gives.
TEST_F(DecodeAheadTest, ASlideTooLargeToHoldIsDecodedFromTheFileAtItsTick) {
  // 5000 x 4480 at 24 bits: a little over the limit, sparse on disk, all black
  // but for a red band of 8 rows at the top, where the file says it is.
  const int w = 5000, h = 4480;
  const uint32_t rowBytes = static_cast<uint32_t>((w * 3 + 3) / 4 * 4);
  const uint64_t size = 54 + uint64_t{rowBytes} * h;
  ASSERT_GT(size, kMaxSlideBytesInMemory);
  std::vector<uint8_t> head(54, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) head[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  head[0] = 'B';
  head[1] = 'M';
  put32(2, static_cast<uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  head[26] = 1;
  head[28] = 24;
  dir.Write("big.bmp", head);
  ASSERT_EQ(truncate(dir.File("big.bmp").c_str(), static_cast<off_t>(size)), 0);
  {
    std::vector<uint8_t> red(rowBytes, 0);
    for (int x = 0; x < w; ++x) red[static_cast<size_t>(x) * 3 + 2] = 0xFF;
    std::FILE* f = std::fopen(dir.File("big.bmp").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(size - 8 * uint64_t{rowBytes}), SEEK_SET);  // bottom-up: the top rows last
    for (int k = 0; k < 8; ++k) std::fwrite(red.data(), 1, red.size(), f);
    std::fclose(f);
  }
  dir.Write("small.bmp", test::MakeFlatBmp24(8, 8, 0x00FF00));

  StartAhead();
  ShellTick();  // big.bmp (first by name) on screen, small.bmp decoded ahead
  EXPECT_EQ(form->sb.Panels[1].Text, "(5000 x 4480)");
  EXPECT_EQ(form->Image1.Picture().Width(), 669);  // 600 / 4480 of it
  EXPECT_EQ(form->Image1.Picture().PixelRgb(300, 0), 0xFF0000u);
  EXPECT_EQ(form->Image1.Picture().PixelRgb(300, 300), 0x000000u);
  ShellTick();  // small.bmp, from what was decoded ahead; big.bmp planned next
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 1);
  ShellTick();  // big.bmp again: the decode ahead could not hold it
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 1);
  EXPECT_EQ(form->sb.Panels[1].Text, "(5000 x 4480)");
  EXPECT_EQ(form->Image1.Picture().PixelRgb(300, 0), 0xFF0000u);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DecodeAheadTest, AnotherFitDecodesAgainAndAChangeOfTheShowDropsWhatWasDecoded) {
  dir.Write("a.bmp", test::MakeFlatBmp24(100, 50, 0x102030));
  dir.Write("b.bmp", test::MakeFlatBmp24(100, 50, 0x405060));
  StartAhead();
  ShellTick();
  // A panel resized after the decode ahead: the tick fits to the new size.
  form->Panel1.Width = 40;
  form->Panel1.Height = 30;
  Tick();
  EXPECT_EQ(form->DecodeAhead.Stats().misses, 1);
  EXPECT_EQ(form->Image1.Picture().Width(), 40);
  EXPECT_EQ(form->Image1.Picture().Height(), 20);

  // Each change of the show's state replaces the request held.
  struct Change {
    const char* what;
    std::function<void(TSlideForm&)> apply;
  };
  const Change changes[] = {
      {"enlarge", [](TSlideForm& f) { f.SizeJustClick(); }},
      {"panel", [](TSlideForm& f) { f.Panel1.Width = 77; }},
      {"random order", [](TSlideForm& f) { f.RandumDspClick(); }},
      {"list refill", [](TSlideForm& f) { f.FileListBox1.ReadFolder(); }},
      {"list mode", [](TSlideForm& f) { f.ListMode = !f.ListMode; }},
  };
  for (const Change& c : changes) {
    form->PlanDecodeAhead();
    ASSERT_NE(form->DecodeAhead.Held(), nullptr) << c.what;
    const AheadRequest before = *form->DecodeAhead.Held();
    const int dropped = form->DecodeAhead.Stats().dropped;
    c.apply(*form);
    form->PlanDecodeAhead();
    EXPECT_EQ(form->DecodeAhead.Stats().dropped, dropped + 1) << c.what;
    if (form->DecodeAhead.Held()) {
      EXPECT_FALSE(*form->DecodeAhead.Held() == before) << c.what;
    }
    form->ListMode = false;
  }
}

TEST_F(DecodeAheadTest, RandomOrderDrawsTheSameSequenceWithAndWithoutDecodingAhead) {
  for (int i = 0; i < 7; ++i) dir.Write("p" + std::to_string(i) + ".bmp", test::MakeFlatBmp24(4, 4, 0x010101u * i));
  auto run = [&](bool ahead) {
    if (ahead) StartAhead(); else Start();
    form->MillisecondsOfDay = [] { return 43210987u; };
    form->RandumDspClick();
    std::vector<std::string> shown;
    for (int i = 0; i < 25; ++i) {
      ShellTick();
      shown.push_back(form->sb.Panels[0].Text);
    }
    shown.push_back(std::to_string(form->RandSeed));
    const int hits = form->DecodeAhead.Stats().hits;
    form.reset();
    return std::make_pair(shown, hits);
  };
  const auto plain = run(false);
  const auto ahead = run(true);
  EXPECT_EQ(ahead.first, plain.first);
  EXPECT_EQ(ahead.second, 24);  // every draw after the first was predicted
}

TEST_F(DecodeAheadTest, EncipheredSlidesAreDecipheredInMemoryAndTheTickStillUsesItsTemporaryFile) {
  const Bytes jpg = MakeJpeg(64, 48);
  dir.Write("a.jmr", Encipher(MakeJpeg(10, 10), "Taro"));
  dir.Write("b.jmr", Encipher(jpg, "Taro"));
  StartAhead();
  SwitchEncryptedOn("Taro");
  ShellTick();  // a shown; b deciphered and decoded ahead, in memory only
  ASSERT_NE(form->DecodeAhead.Held(), nullptr);
  EXPECT_TRUE(form->DecodeAhead.Held()->decipher);
  const std::vector<std::string> names = test::FolderNames(dir.Path());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jmr", "b.jmr"}));

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE | IN_DELETE), 0);
  ShellTick();
  std::vector<std::string> events;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
      const auto* e = reinterpret_cast<inotify_event*>(p);
      events.push_back(std::string(e->mask & IN_CREATE ? "+" : "-") + e->name);
    }
  close(watch);

  EXPECT_EQ(form->DecodeAhead.Stats().hits, 1);
  // The tick wrote the temporary file and deleted it again, as without decoding ahead.
  EXPECT_EQ(events, (std::vector<std::string>{"+Sumtmp.jpg", "-Sumtmp.jpg"}));
  EXPECT_EQ(form->sb.Panels[0].Text, dir.File("b.jmr"));
  EXPECT_EQ(form->sb.Panels[1].Text, "(64 x 48)");
  EXPECT_TRUE(form->TempClean);
  EXPECT_EQ(test::FolderNames(dir.Path()), (std::vector<std::string>{"a.jmr", "b.jmr"}));
}

TEST_F(DecodeAheadTest, AnUndecodablePictureDecodedAheadGivesTheSameBoxesAndTimer) {
  dir.Write("a.bmp", test::MakeFlatBmp24(4, 4, 0x112233));
  dir.Write("b.jpg", std::string("just text, no picture"));
  StartAhead();
  ShellTick();
  ui.answers = {MsgResult::Ok, MsgResult::No};
  ShellTick();
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 1);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, "スライドショーを継続しますか？");
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_EQ(form->sb.Panels[0].Text, dir.File("b.jpg"));
  EXPECT_EQ(form->Image1.Picture().PixelRgb(1, 1), 0x112233u);
}

// Both read the one slide-kind rule; if they parted, decoding ahead would
// silently stop matching. Every kind in both modes, in list mode so that the
// folder mask does not hide a kind from the loader.
TEST_F(DecodeAheadTest, TheLoaderAndTheDecodeAheadAgreeOnEveryName) {
  std::vector<std::string> extensions;
  for (const SlideKind& kind : kSlideKinds) {
    extensions.emplace_back(kind.extension);
    std::string lower(kind.extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    extensions.push_back(lower);
  }
  for (const char* other : {".PNG", ".JPGX", ".BM", ""}) extensions.emplace_back(other);

  int n = 0;
  for (const bool encrypted : {false, true}) {
    for (const std::string& ext : extensions) {
      const std::string name = "s" + std::to_string(n++) + ext;
      const SlideKind* kind = SlideKindOf(UpperFileExt(name));
      Bytes bytes = kind && kind->reader == SlideReader::Bmp ? test::MakeBmp24(40, 30, Pixel) : MakeJpeg(40, 30);
      if (kind && kind->enciphered) bytes = Encipher(bytes, "Taro");
      dir.Write(name, bytes);
      dir.Write("a.bmp", test::MakeFlatBmp24(4, 4, 0x112233));

      form.reset();
      StartAhead();
      if (encrypted) SwitchEncryptedOn("Taro");
      form->ListMode = true;
      form->FileListBox1.Clear();
      form->FileListBox1.Add(EntryPrefix(0) + dir.File("a.bmp"));
      form->FileListBox1.Add(EntryPrefix(1) + dir.File(name));
      form->FileListBox1.SetItemIndex(0);
      form->FileListBox1Change();
      form->PlanDecodeAhead();
      const bool planned = form->DecodeAhead.Held() != nullptr;
      Tick();
      const bool shown = !form->sb.Panels[0].Text.empty();
      SCOPED_TRACE(name + (encrypted ? " encrypted" : " plain"));
      EXPECT_EQ(planned, shown);
      // Every kind shows in its mode: the test is not vacuous.
      if (kind && (encrypted || !kind->enciphered)) {
        EXPECT_TRUE(shown);
      }
      if (!shown) continue;
      EXPECT_EQ(form->DecodeAhead.Stats().hits, 1);
      EXPECT_EQ(form->DecodeAhead.Stats().misses, 0);
      EXPECT_EQ(form->sb.Panels[1].Text, "(40 x 30)");
      EXPECT_TRUE(ui.boxes.empty());
    }
  }
}

// Everything the show does that a user or a test can see, after one tick.
struct Seen {
  std::string panel0, panel1;
  uint64_t pixels = 0;  // a hash of the picture on screen
  size_t boxes = 0;
  bool timer = false;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.panel0 << " " << s.panel1 << " #" << s.pixels << " boxes " << s.boxes << " timer " << s.timer;
}

uint64_t PictureHash(const Bitmap& b) {
  uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(b.Width()) << 32 ^ static_cast<uint64_t>(b.Height());
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (size_t x = 0; x < static_cast<size_t>(b.Width()) * b.BytesPerPixel(); ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

// A folder with everything a show meets: JPEGs, BMPs, a progressive file,
// an entry that shows nothing and one that is no picture at all.
class DecodeAheadDepthTest : public test::FormFixture {
 protected:
  void Fill() {
    dir.Write("a.jpg", MakeJpeg(300, 200));
    dir.Write("b.bmp", test::MakeBmp24(90, 130, Pixel));
    test::JpegLayout progressive;
    progressive.width = 500;
    progressive.height = 340;
    progressive.progressive = true;
    dir.Write("c.jpg", test::EncodeJpeg(progressive));
    dir.Write("d.jpg", std::string("no picture at all"));
    dir.Write("e.jpeg", MakeJpeg(40, 30));
    dir.Write("f.BMP", test::MakeFlatBmp24(16, 16, 0x336699));
  }
  // A tick as the shell runs it: the handler, then the plan for the next one.
  void PlannedTick() {
    Tick();
    form->PlanDecodeAhead();
  }
  // `ticks` ticks with decoding ahead `depth` deep (0: none), every box
  // answered Yes, and the timer switched on again as a user would.
  std::vector<Seen> Run(ITaskRunner* runner, bool random, int ticks) {
    Start();
    form->Panel1.Width = 160;
    form->Panel1.Height = 120;
    if (runner) form->DecodeAhead.SetRunner(runner);
    form->MillisecondsOfDay = [] { return 7654321u; };
    if (random) form->RandumDspClick();
    form->PlanDecodeAhead();
    std::vector<Seen> seen;
    for (int i = 0; i < ticks; ++i) {
      ui.answers = {MsgResult::Ok, MsgResult::Yes};
      Tick();
      form->PlanDecodeAhead();
      seen.push_back({form->sb.Panels[0].Text, form->sb.Panels[1].Text, PictureHash(form->Image1.Picture()),
                      ui.boxes.size(), form->Timer1.Enabled()});
      if (runner) {
        // Every request held is one of the advances to come, in their order.
        const std::vector<AheadRequest> held = form->DecodeAhead.HeldAll();
        EXPECT_LE(held.size(), form->DecodeAhead.Depth(form->Panel1.Width, form->Panel1.Height));
      }
    }
    stats = form->DecodeAhead.Stats();
    lastDepth = form->DecodeAhead.Depth(form->Panel1.Width, form->Panel1.Height);
    form.reset();
    ui.boxes.clear();
    return seen;
  }
  TDecodeAhead::Counts stats;
  size_t lastDepth = 0;  // of the last run
};

TEST_F(DecodeAheadDepthTest, AnyDepthShowsWhatNoDecodingAheadShowsInListAndRandomOrder) {
  Fill();
  for (const bool random : {false, true}) {
    const std::vector<Seen> want = Run(nullptr, random, 20);
    for (const unsigned depth : {1u, 2u, 5u}) {
      InlineTaskRunner runner(depth);
      EXPECT_EQ(Run(&runner, random, 20), want) << "depth " << depth << (random ? " random" : " list");
      // Every tick after the first found its slide decoded ahead.
      EXPECT_EQ(stats.misses, 0) << depth;
      EXPECT_GT(stats.hits, 10) << depth;
    }
    // The pool: the same show, whatever the workers' timing.
    PoolTaskRunner pool;
    EXPECT_EQ(Run(&pool, random, 20), want) << "pool, depth " << lastDepth;
  }
  // What was dropped runs out on the pool and gives its memory back.
  for (int i = 0; i < 1000 && DecodeBudget::Shared().InUse() != 0; ++i) usleep(10000);
  EXPECT_EQ(DecodeBudget::Shared().InUse(), 0u);
}

TEST_F(DecodeAheadDepthTest, ABudgetTooSmallForTwoStillDecodesTheNextAdvanceAhead) {
  Fill();
  const std::vector<Seen> want = Run(nullptr, false, 14);
  // Room for the next slide alone: the others wait until they lead.
  DecodeBudget::Shared().SetLimit(1);
  InlineTaskRunner runner(4);
  const std::vector<Seen> seen = Run(&runner, false, 14);
  DecodeBudget::Shared().SetLimit(kDecodeMemoryBudget);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(stats.misses, 0);
  EXPECT_GT(stats.deferred, 0);
  EXPECT_EQ(DecodeBudget::Shared().InUse(), 0u);
}

// Room for two decodes at once and for every picture kept: one plan fills
// the read-ahead, each decode starting as one under way ends, none waiting
// for the next plan.
TEST_F(DecodeAheadDepthTest, OnePlanFillsTheReadAheadThatTheBudgetDecodesTwoAtATime) {
  test::JpegLayout layout;
  layout.width = 640;
  layout.height = 480;
  layout.progressive = true;
  for (int i = 0; i < 8; ++i) {
    layout.quality = 60 + 4 * i;
    dir.Write("p" + std::to_string(i) + ".jpg", test::EncodeJpeg(layout));
  }
  const FitSettings panel{160, 120, false, PixelFormat::Bgrx32};
  uint64_t need = 0;
  for (int i = 0; i < 8; ++i) {
    const Bytes file = test::ReadFile(dir.File("p" + std::to_string(i) + ".jpg"));
    need = std::max(need, file.size() + DecodeWorkingBytes(file.data(), file.size(), SlideReader::Jpeg, panel));
  }
  DecodeBudget& budget = DecodeBudget::Shared();
  budget.SetLimit(2 * need + 8 * 160 * 120 * 4);
  struct SixDeep : PoolTaskRunner {
    unsigned ChosenDepth() const override { return 6; }
  } runner;
  Start();
  form->Panel1.Width = panel.panelWidth;
  form->Panel1.Height = panel.panelHeight;
  form->DecodeAhead.SetRunner(&runner);
  PlannedTick();  // p0 on screen, p1 to p6 planned
  budget.ResetPeak();
  for (int i = 0; i < 6000 && !form->DecodeAhead.AllDone(); ++i) usleep(10000);
  EXPECT_TRUE(form->DecodeAhead.AllDone());
  EXPECT_EQ(form->DecodeAhead.ReadyInARow(), 6u);
  EXPECT_EQ(form->DecodeAhead.Stats().deferred, 0);
  EXPECT_LE(budget.PeakRunning(), 2u);
  EXPECT_LE(budget.Peak(), budget.Limit());
  for (int i = 1; i <= 6; ++i) {
    PlannedTick();
    EXPECT_EQ(form->sb.Panels[0].Text, dir.File("p" + std::to_string(i) + ".jpg"));
  }
  EXPECT_EQ(form->DecodeAhead.Stats().hits, 6);
  EXPECT_EQ(form->DecodeAhead.Stats().misses, 0);
  form.reset();
  for (int i = 0; i < 1000 && budget.InUse() != 0; ++i) usleep(10000);
  budget.SetLimit(kDecodeMemoryBudget);
}

// Tasks that run only when someone waits for them: at each tick the next
// advance's helper has not read its file yet.
class WaitedRunner : public ITaskRunner {
 public:
  // A task nobody waited for never runs: what its work holds (the request
  // that holds the task) goes with the runner, or the two would keep each
  // other for good.
  ~WaitedRunner() override {
    for (const std::shared_ptr<std::function<void()>>& w : works_) *w = nullptr;
  }
  std::function<void()> beforeEach;  // just before a task runs
  std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) override {
    works_.push_back(std::make_shared<std::function<void()>>(std::move(work)));
    auto run = [this, work = works_.back()] {
      if (beforeEach) beforeEach();
      if (*work) (*work)();
    };
    return std::make_shared<BackgroundTask>(std::move(cancel), std::move(run), TaskPriority::Foreground);
  }
  unsigned ChosenDepth() const override { return 2; }

 private:
  std::vector<std::shared_ptr<std::function<void()>>> works_;
};

// The tick takes such a helper, runs it and uses its picture only when it
// read the very bytes the tick read.
TEST_F(DecodeAheadDepthTest, AHelperNotStartedAtTheTickRunsThereAndCountsOnlyForTheSameBytes) {
  Fill();
  const std::vector<Seen> want = Run(nullptr, false, 8);
  WaitedRunner runner;
  EXPECT_EQ(Run(&runner, false, 8), want);
  EXPECT_EQ(stats.misses, 0);
  EXPECT_GE(stats.hits, 6);

  // b.bmp rewritten after the tick read it, before its helper does.
  Start();
  form->Panel1.Width = 160;
  form->Panel1.Height = 120;
  form->DecodeAhead.SetRunner(&runner);
  form->MillisecondsOfDay = [] { return 7654321u; };
  form->PlanDecodeAhead();
  PlannedTick();
  bool armed = true;
  runner.beforeEach = [&] {
    if (armed) dir.Write("b.bmp", test::MakeFlatBmp24(90, 130, 0xFF0000));
    armed = false;
  };
  PlannedTick();
  runner.beforeEach = nullptr;
  EXPECT_FALSE(armed);
  EXPECT_EQ(form->sb.Panels[0].Text, want[1].panel0);
  EXPECT_EQ(PictureHash(form->Image1.Picture()), want[1].pixels);  // what the tick read
  EXPECT_EQ(form->DecodeAhead.Stats().misses, 1);
  PlannedTick();
  EXPECT_EQ(PictureHash(form->Image1.Picture()), want[2].pixels);
}

// The tick's share and everything ahead in one budget, with room for about
// two decodes at once: what is shown is what a show without decoding ahead
// shows, in list and random order, and what was held never passed it.
TEST_F(DecodeAheadDepthTest, TheTicksShareAndWhatIsAheadStayWithinOneBudget) {
  Fill();
  DecodeBudget& budget = DecodeBudget::Shared();
  for (const bool random : {false, true}) {
    const std::vector<Seen> want = Run(nullptr, random, 16);
    // Each decode here needs 1 to 2 MiB (its working memory counted high).
    budget.SetLimit(uint64_t{3} << 20);
    InlineTaskRunner inlined(4);
    PoolTaskRunner pool;
    for (ITaskRunner* runner : std::initializer_list<ITaskRunner*>{&inlined, &pool}) {
      budget.ResetPeak();
      EXPECT_EQ(Run(runner, random, 16), want) << (random ? "random" : "list") << " depth " << lastDepth;
      EXPECT_LE(budget.Peak(), budget.Limit()) << (random ? "random" : "list") << " depth " << lastDepth;
    }
    budget.SetLimit(kDecodeMemoryBudget);
  }
}

TEST_F(DecodeAheadDepthTest, EncipheredSlidesDecodedDeepAheadLeaveNoPlaintextOnDisk) {
  const Bytes plain = MakeJpeg(64, 48);
  for (const char* name : {"a.jmr", "b.jmr", "c.jmr", "d.jmr"}) dir.Write(name, Encipher(plain, "Hanako"));
  dir.Write("e.bmr", Encipher(test::MakeBmp24(20, 10, Pixel), "Hanako"));
  InlineTaskRunner runner(4);
  Start();
  form->DecodeAhead.SetRunner(&runner);
  SwitchEncryptedOn("Hanako");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE), 0);
  std::vector<std::string> events;
  auto drain = [&] {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        const auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & (IN_CREATE | IN_DELETE)) events.push_back(std::string(e->mask & IN_CREATE ? "+" : "-") + e->name);
      }
  };
  for (int i = 0; i < 7; ++i) {
    form->PlanDecodeAhead();  // up to four decoded ahead, each in memory only
    drain();
    EXPECT_TRUE(events.empty()) << i;
    events.clear();
    Tick();
    drain();
    // Only the tick's own temporary file, written and deleted again.
    const std::string temp = form->sb.Panels[0].Text == dir.File("e.bmr") ? "Sumtmp.bmp" : "Sumtmp.jpg";
    EXPECT_EQ(events, (std::vector<std::string>{"+" + temp, "-" + temp})) << i;
    events.clear();
  }
  close(watch);
  EXPECT_GE(form->DecodeAhead.Stats().hits, 6);
  EXPECT_TRUE(form->TempClean);
}

// The first tick's slide, decoded while the first second passes: the tick
// still reads the folder and the file itself, and takes the helper's entries
// and picture only for exactly the names and bytes it finds.
TEST_F(DecodeAheadDepthTest, TheFirstSlideIsReadyAtTheFirstTickOnlyForWhatTheTickFinds) {
  struct Case {
    const char* what;
    std::function<void(TSlideForm&)> before;  // a handler before the plan
    std::function<void(test::TempDir&)> between;  // the folder changed after the helper read it
    bool hit, listingTaken;
  };
  const Case cases[] = {
      {"as it was", nullptr, nullptr, true, true},
      {"random order", [](TSlideForm& f) { f.RandumDspClick(); }, nullptr, true, true},
      {"enlarged", [](TSlideForm& f) { f.SizeJustClick(); }, nullptr, true, true},
      {"a file added that sorts first", nullptr,
       [](test::TempDir& d) { d.Write("0.bmp", test::MakeFlatBmp24(9, 9, 0xABCDEF)); }, false, false},
      {"a file added that sorts last", nullptr,
       [](test::TempDir& d) { d.Write("z.bmp", test::MakeFlatBmp24(9, 9, 0xABCDEF)); }, true, false},
      {"the first file rewritten", nullptr,
       [](test::TempDir& d) { d.Write("a.jpg", MakeJpeg(77, 55)); }, false, true},
  };
  for (const Case& c : cases) {
    std::vector<Seen> runs[2];
    for (const bool ahead : {false, true}) {
      test::TempDir folder;
      folder.Write("a.jpg", MakeJpeg(300, 200));
      folder.Write("b.bmp", test::MakeBmp24(90, 130, Pixel));
      folder.Write("c.jpg", MakeJpeg(40, 30));
      ASSERT_EQ(chdir(folder.Path().c_str()), 0);
      InlineTaskRunner runner(3);
      form = std::make_unique<TSlideForm>(ui);
      form->Timer1.SetDriver(&timer);
      form->MillisecondsOfDay = [] { return 5555555u; };
      form->FormCreate();
      if (ahead) form->DecodeAhead.SetRunner(&runner);
      form->PlanDecodeAhead();
      if (c.before) {
        c.before(*form);
        form->PlanDecodeAhead();
      }
      std::shared_ptr<FolderListing> listing;
      if (ahead) {
        ASSERT_NE(form->DecodeAhead.Held(), nullptr) << c.what;
        EXPECT_TRUE(form->DecodeAhead.Held()->firstOfFolder) << c.what;
        listing = form->DecodeAhead.FolderListingAhead();
        ASSERT_NE(listing, nullptr) << c.what;
        EXPECT_EQ(listing->items.size(), 3u) << c.what;
      }
      if (c.between) c.between(folder);
      for (int i = 0; i < 4; ++i) {
        Tick();
        form->PlanDecodeAhead();
        runs[ahead].push_back({form->sb.Panels[0].Text.substr(folder.Path().size()), form->sb.Panels[1].Text,
                               PictureHash(form->Image1.Picture()), ui.boxes.size(), form->Timer1.Enabled()});
        if (ahead && i == 0) {
          EXPECT_EQ(form->DecodeAhead.Stats().hits, c.hit ? 1 : 0) << c.what;
          EXPECT_EQ(listing->items.empty(), c.listingTaken) << c.what;
        }
      }
      form.reset();
    }
    EXPECT_EQ(runs[1], runs[0]) << c.what;
  }
}

}  // namespace
}  // namespace mivrel
