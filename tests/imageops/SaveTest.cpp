#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/ErrorDisplay.h"
#include "imageops/OpsTestSupport.h"
#include "base/Errors.h"
#include "base/Signals.h"
#include "image/jpeg/JpegCodec.h"
#include "support/PictureFiles.h"
#include "support/SecondUser.h"

namespace mivrel {
namespace {

namespace fs = std::filesystem;
using test::Bgr;
using test::PixelAt;

const char* const kFailed = "画像の保管が出来ませんでした";

// Every file under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

enum class Kind { Bmp, Jpeg, Other };
Kind KindOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M') return Kind::Bmp;
  if (bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return Kind::Jpeg;
  return Kind::Other;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A picture on screen after an effect, as Save finds it.
class SaveTest : public test::ShownSlide {
 protected:
  void ShowAltered(int w, int h) {
    ShowNoise(w, h);
    form->NegaPojiClick();
    ASSERT_TRUE(form->Save.Enabled);
  }
  void SaveAs(const std::string& chosen) {
    ui.saveAnswers.push_back(chosen);
    form->SaveClick();
  }
  std::string Out(const std::string& name) { return dir.File("out/" + name); }
  void SetUp() override { fs::create_directories(dir.File("out/a.b")); }
};

TEST_F(SaveTest, TheDialogIsSetUpForSavingAPicture) {
  ShowAltered(4, 4);
  ui.saveAnswers.push_back(std::nullopt);
  form->SaveClick();
  ASSERT_EQ(ui.saveDialogs.size(), 1u);
  const FileDialogOptions& o = ui.saveDialogs[0];
  EXPECT_EQ(o.title, "Mivrelスライドショー\u3000画像の保存");
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].description, "ビットマップ (*.bmp)");
  EXPECT_EQ(o.filters[0].masks, "*.bmp");
  EXPECT_EQ(o.filters[1].description, "JPEG イメージファイル (*.jpg)");
  EXPECT_EQ(o.filters[1].masks, "*.jpg");
  EXPECT_TRUE(o.overwritePrompt);
  EXPECT_TRUE(o.hideReadOnly);
  EXPECT_TRUE(o.resizable);
  EXPECT_TRUE(o.picturePreview);
  // Cancelled: nothing written, nothing asked.
  EXPECT_TRUE(FilesUnder(dir.File("out")).empty());
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SaveTest, TheTypedNameDecidesFormatAndFileName) {
  struct Case {
    std::string typed, written;
    Kind kind;
  };
  const Case cases[] = {
      {"photo", "photo.jpg", Kind::Jpeg},
      {"photo.bmp", "photo.bmp", Kind::Bmp},
      {"photo.BMP", "photo.BMP", Kind::Bmp},
      {"photo.bMp", "photo.bMp", Kind::Bmp},
      {"photo.jpeg", "photo.jpeg.jpg", Kind::Jpeg},
      {"photo.jpg", "photo.jpg.jpg", Kind::Jpeg},
      {"photo.bmp.png", "photo.bmp.png.jpg", Kind::Jpeg},
      {"photo.bmpx", "photo.bmpx.jpg", Kind::Jpeg},
      // The only dot is in the folder's name: no extension.
      {"a.b/photo", "a.b/photo.jpg", Kind::Jpeg},
      {"a.b/photo.bmp", "a.b/photo.bmp", Kind::Bmp},
  };
  ShowAltered(6, 5);
  for (const Case& c : cases) {
    for (const auto& f : FilesUnder(dir.File("out"))) fs::remove(Out(f));
    SaveAs(Out(c.typed));
    EXPECT_EQ(FilesUnder(dir.File("out")), std::set<std::string>{c.written}) << c.typed;
    if (fs::exists(Out(c.written))) {
      EXPECT_EQ(KindOf(test::ReadFile(Out(c.written))), c.kind) << c.typed;
    }
  }
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SaveTest, ASepiaSlideIsSavedAtItsShownSizeAsA24BitBmp) {
  ShowNoise(800, 533);
  form->SepiaClick();
  SaveAs(Out("sepia.bmp"));
  const auto b = test::ReadFile(Out("sepia.bmp"));
  ASSERT_EQ(b.size(), 1279254u);  // 54 + 2400 x 533
  EXPECT_EQ(U32(b, 2), 1279254u);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 800u);
  EXPECT_EQ(U32(b, 22), 533u);
  EXPECT_EQ(b[28], 24);
  EXPECT_EQ(U32(b, 34), 2400u * 533u);
  // Rows bottom-up, blue green red.
  const Bitmap& shown = form->Image1.Picture();
  for (int y : {0, 1, 266, 532})
    for (int x : {0, 1, 399, 799}) {
      const size_t at = 54 + static_cast<size_t>(532 - y) * 2400 + static_cast<size_t>(x) * 3;
      EXPECT_EQ((Bgr{b[at], b[at + 1], b[at + 2]}), PixelAt(shown, x, y)) << x << "," << y;
    }
}

TEST_F(SaveTest, AFivePixelWideBmpHasSixteenByteRows) {
  ShowAltered(5, 3);
  SaveAs(Out("five.bmp"));
  const auto b = test::ReadFile(Out("five.bmp"));
  ASSERT_EQ(b.size(), 54u + 16 * 3);
  const Bitmap& shown = form->Image1.Picture();
  for (int y = 0; y < 3; ++y) {
    const size_t row = 54 + static_cast<size_t>(2 - y) * 16;
    for (int x = 0; x < 5; ++x) {
      const size_t at = row + static_cast<size_t>(x) * 3;
      EXPECT_EQ((Bgr{b[at], b[at + 1], b[at + 2]}), PixelAt(shown, x, y)) << x << "," << y;
    }
    EXPECT_EQ(b[row + 15], 0) << "padding of row " << y;
  }
}

TEST_F(SaveTest, TheJpegDecodesBackCloseToThePicture) {
  // Smooth, with red running across and blue down, so swapped channels or
  // a flipped picture would be far off.
  ShowSlide(64, 48, [](int x, int y) { return uint32_t(x * 4) << 16 | 0x60u << 8 | uint32_t(y * 5); });
  form->NegaPojiClick();
  SaveAs(Out("g"));
  const Bitmap back = test::LoadJpegFile(Out("g.jpg"), FullSize, PixelFormat::Bgr24);
  const Bitmap& shown = form->Image1.Picture();
  ASSERT_EQ(back.Width(), 64);
  ASSERT_EQ(back.Height(), 48);
  long total = 0;
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const Bgr a = PixelAt(shown, x, y), c = PixelAt(back, x, y);
      for (int d : {a.b - c.b, a.g - c.g, a.r - c.r}) {
        total += std::abs(d);
        worst = std::max(worst, std::abs(d));
      }
    }
  EXPECT_LT(static_cast<double>(total) / (64 * 48 * 3), 2.0);
  EXPECT_LT(worst, 16);
}

TEST_F(SaveTest, SavingTwiceWritesTheSamePictureAndChangesNothingOnScreen) {
  ShowAltered(20, 10);
  const uint64_t version = form->Image1.PictureVersion();
  for (const char* ext : {".bmp", ""}) {
    SaveAs(Out(std::string("one") + ext));
    SaveAs(Out(std::string("two") + ext));
  }
  EXPECT_EQ(test::ReadFile(Out("one.bmp")), test::ReadFile(Out("two.bmp")));
  EXPECT_EQ(test::ReadFile(Out("one.jpg")), test::ReadFile(Out("two.jpg")));
  EXPECT_EQ(form->Image1.PictureVersion(), version);
  EXPECT_TRUE(form->Save.Enabled);
  EXPECT_TRUE(form->Manual.Checked);
  EXPECT_FALSE(timer.running);
}

TEST_F(SaveTest, AFileThatCannotBeCreatedGivesTheMessage) {
  ShowAltered(8, 8);
  dir.Write("out/plain", std::string("not a folder"));
  const std::string cases[] = {Out("missing/photo.bmp"), Out("missing/photo"), Out("plain/photo.bmp"),
                               Out("plain/photo")};
  for (const std::string& chosen : cases) {
    ui.boxes.clear();
    SaveAs(chosen);
    ASSERT_EQ(ui.boxes.size(), 1u) << chosen;
    EXPECT_EQ(ui.boxes[0].text, kFailed);
    EXPECT_EQ(ui.boxes[0].caption, "エラー");
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(ui.boxes[0].id, MsgId::SaveFailed);
  }
  EXPECT_EQ(FilesUnder(dir.File("out")), std::set<std::string>{"plain"});
  EXPECT_TRUE(form->Save.Enabled);
}

// A link to the program's own signal pipe (a /proc/self/fd name): the save
// fails with its message at once instead of filling the pipe and waiting on
// itself for good.
TEST_F(SaveTest, ALinkToTheProgramsOwnSignalPipeTakesNoPicture) {
  ASSERT_TRUE(InstallTerminationHandlers());
  struct stat pipeEnd;
  ASSERT_EQ(fstat(TerminationFd(), &pipeEnd), 0);
  int writeEnd = -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    struct stat st;
    if (fd != TerminationFd() && fstat(fd, &st) == 0 && st.st_ino == pipeEnd.st_ino && st.st_dev == pipeEnd.st_dev)
      writeEnd = fd;
  }
  ASSERT_GE(writeEnd, 0);
  ShowAltered(64, 64);
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), Out("via.bmp").c_str()), 0);
  SaveAs(Out("via.bmp"));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].id, MsgId::SaveFailed);
  EXPECT_FALSE(TerminationRequested());
  ClearTermination();
}

// Another user's folder link, FIFO (with a reader waiting) or file in a
// shared folder: the save fails with its message and gives them nothing.
TEST_F(SaveTest, WhatAnotherUserPlantedInASharedFolderTakesNoPicture) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  ShowAltered(8, 8);
  test::TempDir place;
  test::OpenTheWayTo(place.Path());
  const std::string shared = place.File("shared"), victim = place.File("victim");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  const auto q = [](const std::string& path) { return test::Quoted(path); };
  ASSERT_EQ(test::RunAsSecondUser("ln -s " + q(victim) + " " + q(shared + "/adir") + " && mkfifo -m 666 " +
                                  q(shared + "/pipe.bmp") + " && printf old > " + q(shared + "/their.bmp") +
                                  " && chmod 666 " + q(shared + "/their.bmp")),
            0);
  const pid_t reader =
      test::StartAsSecondUser("exec cat " + q(shared + "/pipe.bmp") + " > " + q(shared + "/stolen"));
  ASSERT_TRUE(test::WaitUntilWaitingOnFifo(reader));
  for (const std::string& chosen : {shared + "/adir/photo.bmp", shared + "/pipe.bmp", shared + "/their.bmp"}) {
    ui.boxes.clear();
    SaveAs(chosen);
    ASSERT_EQ(ui.boxes.size(), 1u) << chosen;
    EXPECT_EQ(ui.boxes[0].text, kFailed) << chosen;
  }
  test::StopProcess(reader);
  EXPECT_TRUE(FilesUnder(victim).empty());
  EXPECT_EQ(fs::file_size(shared + "/stolen"), 0u);
  EXPECT_EQ(fs::file_size(shared + "/their.bmp"), 3u);
  EXPECT_TRUE(form->Save.Enabled);
}

TEST_F(SaveTest, AnExistingJpegTargetIsReplacedOnlyWhenTheUserSaysYes) {
  ShowAltered(8, 8);
  const std::vector<uint8_t> old{'o', 'l', 'd'};
  struct Case {
    MsgResult answer;
    bool replaced;
  };
  for (const Case c : {Case{MsgResult::No, false}, Case{MsgResult::Yes, true}}) {
    test::WriteFile(Out("photo.jpg"), old);
    ui.boxes.clear();
    ui.answers = {c.answer};
    SaveAs(Out("photo"));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Mivrel");
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::None);
    EXPECT_EQ(ui.boxes[0].id, MsgId::ReplaceFile);
    EXPECT_NE(ui.boxes[0].text.find(Out("photo.jpg")), std::string::npos) << ui.boxes[0].text;
    const auto now = test::ReadFile(Out("photo.jpg"));
    EXPECT_EQ(now == old, !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(KindOf(now), Kind::Jpeg);
    }
    EXPECT_EQ(FilesUnder(dir.File("out")), std::set<std::string>{"photo.jpg"});
  }
  // No question when nothing is there, nor for a BMP: the dialog asked about that name.
  ui.boxes.clear();
  SaveAs(Out("fresh"));
  test::WriteFile(Out("old.bmp"), old);
  SaveAs(Out("old.bmp"));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(KindOf(test::ReadFile(Out("old.bmp"))), Kind::Bmp);
}

// Holds the process's file size limit low for as long as it lives, so a
// write stops part-way, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    low.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(SaveTest, AWriteThatStopsPartWayLeavesTheOldFileWhole) {
  ShowAltered(200, 150);  // some 90 kB as BMP, well over the limit
  const std::vector<uint8_t> old(3000, 0x5A);
  test::WriteFile(Out("keep.bmp"), old);
  test::WriteFile(Out("keep.jpg"), old);
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    SaveAs(Out("keep.bmp"));
    ui.answers = {MsgResult::Yes};
    SaveAs(Out("keep"));
  }
  ASSERT_EQ(ui.boxes.size(), 3u);  // failure, question, failure
  EXPECT_EQ(ui.boxes[0].text, kFailed);
  EXPECT_EQ(ui.boxes[2].text, kFailed);
  EXPECT_EQ(test::ReadFile(Out("keep.bmp")), old);
  EXPECT_EQ(test::ReadFile(Out("keep.jpg")), old);
  // No temporary file is left behind either.
  EXPECT_EQ(FilesUnder(dir.File("out")), (std::set<std::string>{"keep.bmp", "keep.jpg"}));
}

TEST_F(SaveTest, AnEncoderFailureIsNotASaveFailure) {
  // An empty picture is one the JPEG library refuses; its error goes to the
  // default error display, not to the save message.
  Start();
  form->Save.Enabled = true;
  ui.saveAnswers.push_back(Out("empty"));
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { form->SaveClick(); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0].rfind("JPEG エラー #", 0), 0u) << ui.errorReports[0];
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(FilesUnder(dir.File("out")).empty());
}

}  // namespace
}  // namespace mivrel
