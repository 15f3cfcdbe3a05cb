#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "app/ErrorDisplay.h"
#include "base/Errors.h"
#include "io/FileStream.h"
#include "io/Paths.h"
#include "slideshow/SlideLoader.h"
#include "support/FormFixture.h"

namespace mivrel {
namespace {

const char* kUndecodable = "この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。";

class SlideLoaderTest : public test::FormFixture {
 protected:
  // Shows entry i of a list-mode list holding exactly `path`.
  void ShowListEntry(const std::string& path) {
    form->ListMode = true;
    form->FileListBox1.Clear();
    form->FileListBox1.Add("00000" + path);
    form->FileListBox1.SetItemIndex(0);
    form->FileListBox1Change();
  }
  bool PopupEnabled() {
    return form->Rotate90.Enabled && form->Sepia.Enabled && form->NegaPoji.Enabled && form->Enbos.Enabled;
  }
};

TEST_F(SlideLoaderTest, StartUpState) {
  Start();
  EXPECT_FALSE(form->ListMode);
  EXPECT_FALSE(form->EncryptMode);
  EXPECT_TRUE(form->UserID.empty());
  EXPECT_TRUE(form->TempClean);
  EXPECT_EQ(form->WorkDir, dir.Path());
  EXPECT_TRUE(form->Timer1.Enabled());
  EXPECT_EQ(form->Timer1.Interval(), 1000);
  for (TMenuItem* m : form->PopupMenu1.Items) {
    if (!m->IsSeparator()) {
      EXPECT_FALSE(m->Enabled) << m->Name;
    }
  }
  for (TMenuItem* m : form->AllMenuItems()) EXPECT_FALSE(m->Checked) << m->Name;
  EXPECT_FALSE(form->Image1.HasPicture());
  EXPECT_EQ(form->sb.Panels[0].Text, "");
  EXPECT_EQ(form->sb.Panels[0].Width, 300);
  EXPECT_EQ(form->sb.Panels[1].Width, 50);
}

TEST_F(SlideLoaderTest, FirstTickShowsTheFirstPictureFittedAndCentred) {
  dir.Write("b.bmp", test::MakeFlatBmp24(10, 10, 0x00FF00));
  dir.Write("A.bmp", test::MakeBmp24(1024, 768, [](int x, int y) { return x < 512 ? 0xFF0000u : (y < 384 ? 0x0000FFu : 0xFFFFFFu); }));
  Start();
  Tick();
  EXPECT_EQ(form->sb.Panels[0].Text, dir.File("A.bmp"));
  EXPECT_EQ(form->sb.Panels[1].Text, "(1024 x 768)");
  const Bitmap& pic = form->Image1.Picture();
  ASSERT_EQ(pic.Width(), 800);
  ASSERT_EQ(pic.Height(), 600);
  EXPECT_EQ(pic.Format(), PixelFormat::Bgrx32);
  EXPECT_EQ(pic.PixelRgb(0, 0), 0xFF0000u);
  EXPECT_EQ(pic.PixelRgb(799, 0), 0x0000FFu);
  EXPECT_EQ(pic.PixelRgb(799, 599), 0xFFFFFFu);
  EXPECT_EQ(form->Image1.Left, 0);
  EXPECT_EQ(form->Image1.Width, 800);
  EXPECT_TRUE(PopupEnabled());
  EXPECT_FALSE(form->Save.Enabled);

  Tick();  // a small picture keeps its size and is centred
  EXPECT_EQ(form->sb.Panels[1].Text, "(10 x 10)");
  EXPECT_EQ(form->Image1.Left, 395);
  EXPECT_EQ(form->Image1.Top, 295);
  EXPECT_EQ(form->Image1.Width, 10);
}

TEST_F(SlideLoaderTest, EnlargementAppliesFromTheNextSlideAndTheNewPanelSize) {
  dir.Write("a.bmp", test::MakeFlatBmp24(100, 50, 0x123456));
  Start();
  Tick();
  EXPECT_EQ(form->Image1.Width, 100);
  form->SizeJustClick();
  EXPECT_TRUE(form->SizeJust.Checked);
  EXPECT_EQ(form->Image1.Width, 100);  // nothing redrawn
  Tick();
  EXPECT_EQ(form->Image1.Width, 800);
  EXPECT_EQ(form->Image1.Height, 400);
  EXPECT_EQ(form->Image1.Top, 100);
  form->Panel1.Width = 400;  // a resize changes nothing on screen...
  EXPECT_EQ(form->Image1.Width, 800);
  Tick();  // ...until the next slide
  EXPECT_EQ(form->Image1.Width, 400);
  EXPECT_EQ(form->Image1.Height, 200);
}

TEST_F(SlideLoaderTest, NothingSelectedOrAnotherExtensionLeavesTheScreenAlone) {
  dir.Write("a.bmp", test::MakeFlatBmp24(8, 8, 0xFF0000));
  Start();
  form->FileListBox1Change();  // index -1
  EXPECT_EQ(form->sb.Panels[0].Text, "");
  Tick();
  const uint64_t version = form->Image1.PictureVersion();
  for (const std::string name : {"/x/notes.txt", "/x/noext", "/x.jpg/folder", "/x/a.bmr"}) {
    ShowListEntry(name);
    EXPECT_EQ(form->sb.Panels[0].Text, "") << name;
    EXPECT_EQ(form->sb.Panels[1].Text, "(8 x 8)") << name;
    EXPECT_EQ(form->Image1.PictureVersion(), version) << name;
  }
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SlideLoaderTest, ListModeTakesThePathAfterTheEntryNumberInAnyLetterCase) {
  Start();
  dir.Write("Pic.BmP", test::MakeFlatBmp24(3, 2, 0x0000FF));
  ShowListEntry(dir.File("Pic.BmP"));
  EXPECT_EQ(form->sb.Panels[0].Text, dir.File("Pic.BmP"));
  EXPECT_EQ(form->sb.Panels[1].Text, "(3 x 2)");
  EXPECT_EQ(form->Image1.Picture().PixelRgb(2, 1), 0x0000FFu);
}

TEST_F(SlideLoaderTest, RelativeListPathsAreFoundAgainstTheCurrentFolderThenTheWorkFolder) {
  Start();
  dir.Write("rel.bmp", test::MakeFlatBmp24(2, 2, 0xFF00FF));
  ShowListEntry("rel.bmp");
  EXPECT_EQ(form->sb.Panels[1].Text, "(2 x 2)");
  EXPECT_TRUE(SlideFileExists("rel.bmp", "/nonexistent;;" + dir.Path() + "/"));
  EXPECT_FALSE(SlideFileExists("missing.bmp", "/nonexistent;" + dir.Path()));
}

// A list line names its file by its own bytes, tried first; a Shift-JIS
// line made on Windows is then tried as its UTF-8 name, as a disk whose names
// are UTF-8 holds it, also for an enciphered file to decipher. A line of
// UTF-8 is only itself.
TEST_F(SlideLoaderTest, ListLinesAreTriedAsTheirBytesThenAsShiftJisInUtf8) {
  const std::string shasinSjis = "\x8E\xCA\x90\x5E", hyoujiSjis = "\x95\x5C\x8E\xA6", aSjis = "\x82\xA0";
  dir.Write(shasinSjis + ".bmp", test::MakeFlatBmp24(4, 3, 0xFF0000));  // named by its Shift-JIS bytes
  dir.Write("表示.bmp", test::MakeFlatBmp24(5, 4, 0x00FF00));            // named in UTF-8
  dir.Write(aSjis + ".bmp", test::MakeFlatBmp24(6, 5, 0x0000FF));       // both names exist
  dir.Write("あ.bmp", test::MakeFlatBmp24(7, 6, 0x00FFFF));
  const std::vector<uint8_t> plain = test::MakeFlatBmp24(8, 7, 0xFF00FF);
  std::vector<uint8_t> sealed(plain.size());
  const std::string key = "Taro";
  for (size_t k = 0; k < plain.size(); ++k)
    sealed[k] = static_cast<uint8_t>(plain[k] ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  dir.Write("写真.bmr", sealed);
  Start();
  SwitchEncryptedOn(key);
  struct Case {
    std::string line;
    std::string shown;  // the path in the status bar; empty: the missing-file box
    const char* size;
  } cases[] = {
      {dir.File(shasinSjis + ".bmp"), dir.File(shasinSjis + ".bmp"), "(4 x 3)"},
      {dir.File(hyoujiSjis + ".bmp"), dir.File("表示.bmp"), "(5 x 4)"},
      {dir.File(aSjis + ".bmp"), dir.File(aSjis + ".bmp"), "(6 x 5)"},
      {dir.File("あ.bmp"), dir.File("あ.bmp"), "(7 x 6)"},
      {dir.File(shasinSjis + ".bmr"), dir.File("写真.bmr"), "(8 x 7)"},
      {dir.File("\x82\xA2.bmp"), "", ""},  // い.bmp by neither name
      {dir.File("表示x.bmp"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.empty() ? c.line : c.shown);
    ui.boxes.clear();
    ShowListEntry(c.line);
    if (c.shown.empty()) {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].id, MsgId::MissingFile);
      EXPECT_EQ(FoundListPath(c.line, ""), c.line);
      continue;
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(form->sb.Panels[0].Text, c.shown);
    EXPECT_EQ(form->sb.Panels[1].Text, c.size);
    EXPECT_EQ(FoundListPath(c.line, ""), c.shown);
  }
  // A relative line is found against the work folder as the existence test finds it.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(FoundListPath(hyoujiSjis + ".bmp", "/nonexistent;" + dir.Path()), "表示.bmp");
  EXPECT_EQ(FoundListPath(hyoujiSjis + ".bmp", ""), hyoujiSjis + ".bmp");
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(ListPathInUtf8("/写真/a.jpg"), std::nullopt);
  EXPECT_EQ(ListPathInUtf8("/a.jpg"), std::nullopt);
}

// Read without its digest (nothing decoded ahead to match), a slide's file
// holds the same bytes, and the digest taken later is the one read with it.
TEST_F(SlideLoaderTest, ASlideReadWithoutItsDigestTakesTheSameDigestLater) {
  dir.Write("a.bmp", test::MakeFlatBmp24(3, 2, 0x123456));
  // One at a time: the open is exclusive.
  std::shared_ptr<SlideFile> with = ReadSlideFile(dir.File("a.bmp"), nullptr, "");
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->whole && with->digested);
  const ByteBuffer bytes = with->bytes;
  const Sha256Digest digest = with->digest;
  with.reset();
  const std::shared_ptr<SlideFile> without = ReadSlideFile(dir.File("a.bmp"), nullptr, "", false);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->whole && !without->digested);
  EXPECT_EQ(without->bytes, bytes);
  without->Digest();
  EXPECT_TRUE(without->digested);
  EXPECT_EQ(without->digest, digest);
}

TEST_F(SlideLoaderTest, AMissingFileStopsTheShow) {
  dir.Write("a.bmp", test::MakeFlatBmp24(8, 8, 0xFF0000));
  Start();
  ASSERT_EQ(form->FileListBox1.Count(), 1);
  DeleteFile(dir.File("a.bmp"));
  Tick();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "画像ファイルが存在しません。");
  EXPECT_EQ(ui.boxes[0].caption, "Mivrel");
  EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(ui.boxes[0].icon, MsgIcon::None);
  EXPECT_EQ(ui.boxes[0].id, MsgId::MissingFile);
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_FALSE(form->Image1.HasPicture());
  EXPECT_FALSE(PopupEnabled());
}

// A FIFO planted among the slides must never stall the show: the folder
// listing leaves it out, the existence test (a slide list may name it) takes
// it for no file, and both readers refuse it at once should it replace a
// file after that test.
TEST_F(SlideLoaderTest, AFifoAmongTheSlidesIsAMissingFileNeverAHang) {
  signal(SIGALRM, SIG_DFL);  // a hang ends the test program instead of the run
  alarm(5);
  ASSERT_EQ(mkfifo(dir.File("a.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("b.bmp").c_str(), 0600), 0);
  dir.Write("c.bmp", test::MakeFlatBmp24(8, 8, 0xFF0000));
  Start();
  EXPECT_EQ(form->FileListBox1.Count(), 1);
  for (const char* name : {"a.jpg", "b.bmp"}) {
    EXPECT_FALSE(SlideFileExists(dir.File(name), ""));
    EXPECT_THROW(LoadFittedSlide(dir.File(name), 800, 600, false, nullptr), EFOpenError) << name;
  }
  alarm(0);
}

// Files dated outside what a DOS date can hold (1980 to 2107) are still files.
TEST_F(SlideLoaderTest, FilesWithAnyModificationTimeAreShown) {
  Start();
  for (const time_t when : {time_t{0}, time_t{315532799}, time_t{4354819200}}) {
    dir.Write("old.bmp", test::MakeFlatBmp24(2, 2, 0x00FF00));
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(dir.File("old.bmp").c_str(), times), 0);
    ui.boxes.clear();
    form->sb.Panels[1].Text.clear();
    ShowListEntry(dir.File("old.bmp"));
    EXPECT_TRUE(ui.boxes.empty()) << when;
    EXPECT_EQ(form->sb.Panels[1].Text, "(2 x 2)") << when;
  }
}

TEST_F(SlideLoaderTest, AnUndecodablePictureAsksWhetherToGoOn) {
  dir.Write("a.bmp", test::MakeFlatBmp24(8, 6, 0xFF0000));
  Start();
  Tick();
  const uint64_t version = form->Image1.PictureVersion();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    MsgResult answer;
    bool manual;
    bool running;
    const char* sizeText;
  } cases[] = {
      {"text.bmp", {'h', 'e', 'l', 'l', 'o'}, MsgResult::No, false, false, "(8 x 6)"},
      {"text.jpg", {'h', 'e', 'l', 'l', 'o'}, MsgResult::Yes, false, true, "(8 x 6)"},
      {"empty.bmp", {}, MsgResult::Yes, true, false, "(0 x 0)"},   // no division by zero
      {"empty.jpg", {}, MsgResult::Yes, false, true, "(0 x 0)"},  // as the empty .bmp
  };
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    if (form->Manual.Checked != c.manual) form->ManualClick();
    form->Timer1.SetEnabled(true);
    ui.boxes.clear();
    ui.answers = {MsgResult::Ok, c.answer};
    form->sb.Panels[1].Text = "(8 x 6)";
    ShowListEntry(dir.File(c.name));
    ASSERT_EQ(ui.boxes.size(), 2u) << c.name;
    EXPECT_EQ(ui.boxes[0].text, kUndecodable);
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ui.boxes[1].text, "スライドショーを継続しますか？");
    EXPECT_EQ(ui.boxes[1].buttons, MsgButtons::YesNo);
    EXPECT_EQ(ui.boxes[1].icon, MsgIcon::None);
    // What an unattended toolkit answers by.
    EXPECT_EQ(ui.boxes[0].id, MsgId::UndecodablePicture);
    EXPECT_EQ(ui.boxes[1].id, MsgId::ContinueShow);
    EXPECT_EQ(form->Timer1.Enabled(), c.running) << c.name;
    EXPECT_EQ(form->sb.Panels[0].Text, dir.File(c.name));
    EXPECT_EQ(form->sb.Panels[1].Text, c.sizeText) << c.name;
    EXPECT_EQ(form->Image1.PictureVersion(), version) << c.name;  // the previous slide stays
  }
}

TEST_F(SlideLoaderTest, TheTimerIsOffWhileTheLoadersBoxesAreOpen) {
  dir.Write("a.bmp", std::string("not a picture"));
  Start();
  std::vector<bool> timerDuringBoxes;
  ui.onBox = [&](const test::ScriptedToolkit::Box&) { timerDuringBoxes.push_back(timer.running); };
  Tick();
  EXPECT_EQ(timerDuringBoxes, (std::vector<bool>{false, false}));
}

TEST_F(SlideLoaderTest, FolderCommand) {
  dir.Write("a.bmp", test::MakeFlatBmp24(2, 2, 0xFF0000));
  dir.Write("b.bmp", test::MakeFlatBmp24(2, 2, 0x00FF00));
  test::TempDir other;
  test::WriteFile(other.File("z.bmp"), test::MakeFlatBmp24(2, 2, 0x0000FF));
  Start();
  Tick();
  Tick();  // b.bmp on screen

  // Cancel: nothing changes, the timer runs again.
  form->DirSetClick();
  ASSERT_EQ(ui.openDialogs.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].title, "画像ディレクトリの指定");
  ASSERT_EQ(ui.openDialogs[0].filters.size(), 1u);
  EXPECT_EQ(ui.openDialogs[0].filters[0].description, "画像ﾌｧｲﾙ");
  EXPECT_EQ(ui.openDialogs[0].filters[0].masks, "*.jpeg;*.jpg;*.bmp");
  EXPECT_FALSE(ui.openDialogs[0].picturePreview);
  EXPECT_EQ(form->FileListBox1.ItemIndex(), 1);
  EXPECT_TRUE(form->Timer1.Enabled());

  // The same folder with folder entries: shown again at once, not read again.
  ui.openAnswers = {dir.File("a.bmp")};
  const uint64_t version = form->Image1.PictureVersion();
  form->DirSetClick();
  EXPECT_EQ(form->FileListBox1.ItemIndex(), 1);
  EXPECT_GT(form->Image1.PictureVersion(), version);

  // A name that does not exist: the folder stays, the entries too.
  ui.openAnswers = {dir.File("no-such-name")};
  form->DirSetClick();
  EXPECT_EQ(form->FileListBox1.Directory(), dir.Path());
  EXPECT_EQ(form->FileListBox1.ItemIndex(), 1);

  // Another folder, in manual mode: read, nothing selected, list mode off, timer stays off.
  form->ManualClick();
  form->ListMode = true;
  ui.openAnswers = {other.File("z.bmp")};
  form->DirSetClick();
  EXPECT_EQ(form->FileListBox1.Items(), (std::vector<std::string>{"z.bmp"}));
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  EXPECT_FALSE(form->ListMode);
  EXPECT_FALSE(form->Timer1.Enabled());
  form->FormKeyPress(' ');
  EXPECT_EQ(form->sb.Panels[0].Text, other.File("z.bmp"));

  form->Mivrel1.Checked = true;  // the enciphered kinds are offered only in encrypted mode
  form->DirSetClick();
  EXPECT_EQ(ui.openDialogs.back().filters[0].masks, "*.jpeg;*.jpg;*.bmp;*.jmr;*.bmr");
}

TEST_F(SlideLoaderTest, AFileThatCannotBeOpenedGoesToTheErrorDisplayAndTheShowGoesOn) {
  dir.Write("a.jpg", std::string("held open elsewhere"));
  Start();
  // Another holder of the file: opening it without sharing fails.
  TFileStream holder(dir.File("a.jpg"), TFileStream::Mode::OpenReadExclusive);
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.RunTick([&] { Tick(); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], "ファイル " + dir.File("a.jpg") + " は開けません.");
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(form->Timer1.Enabled());
}

// Every read at the tick waits responsively: closing during any of those
// waits ends the run at once, and nothing the read would have caused (a box,
// an error, a temporary file, a picture) happens on the GUI thread.
TEST_F(SlideLoaderTest, EveryReadAtTheTickWaitsAndClosingDuringOneEndsTheRunAtOnce) {
  const std::vector<uint8_t> bmp = test::MakeFlatBmp24(8, 6, 0x00FF00);
  std::vector<uint8_t> bmr = bmp;  // enciphered with "Taro"
  for (size_t k = 0; k < bmr.size(); ++k) bmr[k] = static_cast<uint8_t>(bmr[k] ^ "Taro"[k % 4] ^ 0x75);
  dir.Write("plain.bmp", bmp);
  dir.Write("secret.bmr", bmr);
  dir.Write("held.bmp", bmp);
  dir.Write("first.bmp", test::MakeFlatBmp24(4, 4, 0x112233));
  TFileStream holder(dir.File("held.bmp"), TFileStream::Mode::OpenReadExclusive);
  Start();
  SwitchEncryptedOn("Taro");
  struct Case {
    const char* name;
    int waits;  // in a run to its end: decipher, read, decode, the temporary file's deletion
    bool deciphered;
  } cases[] = {{"plain.bmp", 2, false}, {"secret.bmr", 4, true}, {"missing.bmp", 1, false}, {"held.bmp", 1, false}};
  for (const Case& c : cases) {
    for (int close = 1; close <= c.waits; ++close) {
      SCOPED_TRACE(std::string(c.name) + " closed at wait " + std::to_string(close));
      ShowListEntry(dir.File("first.bmp"));
      const uint64_t version = form->Image1.PictureVersion();
      form->Timer1.SetEnabled(true);
      ui.boxes.clear();
      ui.waits = 0;
      ui.closeAtWait = close;
      EXPECT_NO_THROW(ShowListEntry(dir.File(c.name)));  // the open error, too, stays in its wait
      ui.closeAtWait = 0;
      EXPECT_EQ(ui.waits, close);
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_TRUE(form->Timer1.Enabled());
      // Closed while the temporary file is deleted, the picture is placed already.
      EXPECT_EQ(form->Image1.PictureVersion() != version, c.deciphered && close == c.waits);
      // Nothing is deciphered on the GUI thread; once written, the close deletes it.
      EXPECT_EQ(FileExists(dir.File("Sumtmp.bmp")), close > 1 && c.deciphered);
      DeleteFile(dir.File("Sumtmp.bmp"));
    }
    // To its end, the same run waits exactly so many times.
    ui.waits = 0;
    ui.answers = {MsgResult::Ok};
    TErrorDisplay display(ui);
    display.RunTick([&] { ShowListEntry(dir.File(c.name)); });
    EXPECT_EQ(ui.waits, c.waits) << c.name;
  }
  EXPECT_EQ(ui.errorReports.size(), 1u);  // held.bmp, once, when its wait ran
}

TEST(SlidePaths, JoiningAlwaysInsertsTheSeparator) {
  EXPECT_EQ(JoinPath("/", "a.jpg"), "//a.jpg");
  EXPECT_EQ(JoinPath("/pics", "a.jpg"), "/pics/a.jpg");
  struct Case { const char* path; const char* ext; } cases[] = {
      {"/a/b.jpg", ".JPG"}, {"/a/b.Jpeg", ".JPEG"}, {"/a.b/photo", ""}, {"photo", ""},
      {"/a/b.tar.bmp", ".BMP"}, {"/a/.bmp", ".BMP"}, {"/写真/絵.bmr", ".BMR"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperFileExt(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace mivrel
