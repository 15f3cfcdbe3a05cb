#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "io/Paths.h"
#include "support/FormFixture.h"

namespace mivrel {
namespace {

class SlideFormTest : public test::FormFixture {};

TEST_F(SlideFormTest, TheWritableStartFolderIsTheWorkFolderAndTheProbeLeavesNothing) {
  dir.Write("dummy", std::string("the user's own file"));
  Start();
  EXPECT_EQ(form->WorkDir, dir.Path());
  EXPECT_EQ(test::ReadFile(dir.File("dummy")), std::vector<uint8_t>({'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w', 'n', ' ', 'f', 'i', 'l', 'e'}));
  EXPECT_FALSE(FileExists(dir.File("dummy1")));
}

TEST_F(SlideFormTest, AnUnwritableStartFolderFallsBackToAPrivateFolderRemovedAtTheEnd) {
  const std::string gone = dir.File("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);  // nothing can be created in a removed folder
  form = std::make_unique<TSlideForm>(ui);
  form->FormCreate();
  ASSERT_NE(form->WorkDir, gone);
  struct stat st;
  ASSERT_EQ(stat(form->WorkDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  const std::string work = form->WorkDir;
  test::WriteFile(form->WorkPath("Sumtmp.bmp"), {1});
  form->FormDestroy();
  EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(SlideFormTest, FormDestroyDeletesBothTemporaryImagesWhateverTheFlagSays) {
  Start();
  dir.Write("Sumtmp.bmp", std::string("x"));
  dir.Write("Sumtmp.jpg", std::string("x"));
  form->TempClean = true;
  form->FormDestroy();
  EXPECT_FALSE(FileExists(dir.File("Sumtmp.bmp")));
  EXPECT_FALSE(FileExists(dir.File("Sumtmp.jpg")));
  form->FormDestroy();  // nothing left to delete: no error
}

// Every file operation a handler makes waits beside the GUI thread; when
// the program closes during any of those waits, the handler returns at once
// and nothing after the wait happens: no box, no dialog, no slide, no file
// written, and the timer is not switched on again.
TEST_F(SlideFormTest, HandlersReturnAtOnceWhenTheProgramClosesDuringTheirWaits) {
  dir.Write("a.bmp", test::MakeFlatBmp24(4, 4, 0x112233));
  test::TempDir other;
  other.Write("b.bmp", test::MakeFlatBmp24(4, 4, 0x445566));
  auto nothing = [] {};
  auto shown = [&] { Tick(); };
  struct Case {
    const char* name;
    int waits;  // of the handler run to its end
    std::function<void()> before, act, closed;
  } cases[] = {
      {"the first tick (the folder's read, the slide's read and decode)", 3, nothing, [&] { Tick(); },
       [&] { EXPECT_FALSE(form->Image1.HasPicture()); }},
      {"a folder chosen in the dialog (found, entered, read)", 3,
       [&] {
         Tick();
         form->ListMode = true;
       },
       [&] {
         ui.openAnswers = {other.File("b.bmp")};
         form->DirSetClick();
       },
       [&] {
         EXPECT_TRUE(form->ListMode);
         EXPECT_FALSE(form->Timer1.Enabled());
       }},
      {"encrypted mode switched on", 1, shown, [&] { SwitchEncryptedOn("Taro"); },
       [&] { EXPECT_FALSE(form->Timer1.Enabled()); }},
      {"the temporary pictures deleted before the list dialog", 1,
       [&] {
         Tick();
         form->TempClean = false;
       },
       [&] { form->ListReadClick(); },
       [&] {
         EXPECT_TRUE(ui.openDialogs.empty());
         EXPECT_FALSE(form->Timer1.Enabled());
       }},
      {"the save (existence test, write)", 2,
       [&] {
         Tick();
         form->SepiaClick();
       },
       [&] {
         ui.saveAnswers = {other.File("saved")};
         form->SaveClick();
       },
       [&] { EXPECT_FALSE(FileExists(other.File("saved.jpg"))); }},
  };
  for (const Case& c : cases) {
    for (int close = 0; close <= c.waits; ++close) {
      SCOPED_TRACE(std::string(c.name) + ", closed at wait " + std::to_string(close));
      Start();
      c.before();
      ui.boxes.clear();
      ui.openDialogs.clear();
      ui.waits = 0;
      ui.closeAtWait = close;
      c.act();
      ui.closeAtWait = 0;
      if (close == 0) {
        EXPECT_EQ(ui.waits, c.waits);  // to its end
      } else {
        EXPECT_EQ(ui.waits, close);
        EXPECT_TRUE(ui.boxes.empty());
        c.closed();
      }
      form->FormDestroy();
      DeleteFile(other.File("saved.jpg"));
    }
  }
  // Closed while the work folder is looked for, there is none to clean.
  ui.closeAtWait = ui.waits + 1;
  Start();
  EXPECT_EQ(form->WorkDir, "");
  form->FormDestroy();
}

TEST_F(SlideFormTest, InitializeSetsTheFourFieldsAndNothingElse) {
  Start();
  form->Initialize(true, "user", "/elsewhere", true);
  EXPECT_TRUE(form->ListMode);
  EXPECT_EQ(form->UserID, "user");
  EXPECT_TRUE(form->EncryptMode);
  EXPECT_TRUE(form->Mivrel1.Checked);
  EXPECT_EQ(form->WorkDir, "/elsewhere");
  EXPECT_FALSE(form->FileListBox1.Created());
}

TEST_F(SlideFormTest, MenusAreLaidOutInOrderWithTheirCaptions) {
  Start();
  std::vector<std::string> main;
  for (TMenuItem* top : form->MainMenu1.Items) {
    main.push_back(top->Caption);
    for (TMenuItem* m : top->Items) main.push_back("  " + m->Caption);
  }
  EXPECT_EQ(main, (std::vector<std::string>{
                      "ファイル", "  フォルダーの指定", "  リストファイルの読込み", "  -", "  スライドショーの終了",
                      "オプション", "  暗号化されたファイルを表示", "  時間間隔の設定", "  画面切換えを手動にする",
                      "  画面のサイズに合わせる", "  ランダムに画像を表示", "ヘルプ", "  Mivrel ZededUzuv の使い方"}));
  std::vector<std::string> popup;
  for (TMenuItem* m : form->PopupMenu1.Items) popup.push_back(m->Caption);
  EXPECT_EQ(popup, (std::vector<std::string>{"画像を右回りに９０度回転", "画像をセピア色に変更", "画像をネガポジ反転",
                                             "画像をエンボス加工", "-", "現在の画像を保存"}));
  EXPECT_EQ(form->Caption, " Mivrel\u3000スライドショー");
  form->MivrelSlideShow1.OnClick();
  EXPECT_EQ(ui.helpShown, 1);
  form->Close1.OnClick();
  EXPECT_EQ(ui.closeRequests, 1);
}

}  // namespace
}  // namespace mivrel
