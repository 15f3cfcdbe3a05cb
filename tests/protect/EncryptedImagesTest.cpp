// Encrypted mode through the main window: the user-ID dialog, enciphered
// pictures shown through their temporary image files, and the clean-ups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/ErrorDisplay.h"
#include "image/Bitmap.h"
#include "image/jpeg/JpegCodec.h"
#include "io/Paths.h"
#include "protect/UserGet.h"
#include "support/FormFixture.h"
#include "support/SecondUser.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

const char* kUndecodable = "この画像ファイルは扱えるタイプではありません。\r\n違うユーザで暗号を解読された可能性があります。";
const char* kContinue = "スライドショーを継続しますか？";

// The transform from its definition: byte k XOR key byte (k mod L) XOR 0x75.
Bytes Encipher(const Bytes& plain, const std::string& keyBytes) {
  Bytes out(plain.size());
  for (size_t k = 0; k < plain.size(); ++k)
    out[k] = static_cast<uint8_t>(plain[k] ^ static_cast<uint8_t>(keyBytes[k % keyBytes.size()]) ^ 0x75);
  return out;
}

uint32_t Pixel(int x, int y) { return (x * 37 % 256) << 16 | (y * 91 % 256) << 8 | ((x + y) * 13 % 256); }

Bytes MakeJpeg(int w, int h) { return EncodeJpeg(test::MakeBitmap(w, h, Pixel)); }

bool SamePicture(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * a.BytesPerPixel()) != 0)
      return false;
  return true;
}

mode_t Permissions(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class EncryptedImagesTest : public test::FormFixture {
 protected:
  test::TempDir pics;

  // Switches encrypted mode on, typing `id` and pressing Button1.
  void SwitchOn(const std::string& id) { SwitchEncryptedOn(id); }
  void UsePictureFolder() {
    form->FileListBox1.SetDirectory(pics.Path());
    form->FileListBox1.Count();  // read it
  }
  // Shows the entry named `name` of the folder list.
  void Show(const std::string& name) {
    const auto& items = form->FileListBox1.Items();
    const auto it = std::find(items.begin(), items.end(), name);
    ASSERT_NE(it, items.end()) << name;
    form->FileListBox1.SetItemIndex(static_cast<int>(it - items.begin()));
    form->FileListBox1Change();
  }
  Bitmap Shown() { return form->Image1.Picture().Clone(); }
};

TEST_F(EncryptedImagesTest, TheUserIdDialog) {
  TUserGet d;
  EXPECT_EQ(d.Caption, "Mivrel\u3000ユーザＩＤ入力");
  EXPECT_EQ(d.ClientWidth, 369);
  EXPECT_EQ(d.ClientHeight, 187);
  EXPECT_FALSE(d.TitleBarButtons);
  EXPECT_EQ(d.FontName, "ＭＳ Ｐゴシック");
  EXPECT_EQ(d.FontHeight, 12);
  struct Place {
    const TControl& c;
    int l, t, w, h;
  } places[] = {{d.Label2, 8, 24, 356, 12}, {d.Label3, 53, 48, 228, 12}, {d.Label1, 16, 88, 79, 15},
                {d.Edit1, 112, 86, 209, 20}, {d.Button1, 112, 136, 121, 33}};
  for (const Place& p : places) {
    EXPECT_EQ(p.c.Left, p.l);
    EXPECT_EQ(p.c.Top, p.t);
    EXPECT_EQ(p.c.Width, p.w);
    EXPECT_EQ(p.c.Height, p.h);
  }
  EXPECT_EQ(d.Label2.Caption, "暗号化された画像ファイルは、このユーザＩＤをキーにして復元されます");
  EXPECT_EQ(d.Label2.FontColor, 0xFF0000u);
  EXPECT_EQ(d.Label3.Caption, "誤ったユーザＩＤでは、画像は表示されません");
  EXPECT_EQ(d.Label3.FontColor, 0u);
  EXPECT_EQ(d.Label1.Caption, "ユーザＩＤ ：");
  EXPECT_TRUE(d.Label1.Bold);
  EXPECT_EQ(d.Label1.FontHeight, 15);
  EXPECT_EQ(d.Button1.Caption, "完\u3000\u3000\u3000了");
  EXPECT_TRUE(d.Button1.Default);
  EXPECT_FALSE(d.Button1.Cancel);  // Esc does not close the dialog
  EXPECT_EQ(d.Edit1.TabOrder, 0);
  EXPECT_EQ(d.Button1.TabOrder, 1);
  EXPECT_TRUE(d.Edit1.Text.empty());

  // Disabled while empty: typing and deleting a character disables it again,
  // and Enter then does nothing.
  EXPECT_FALSE(d.Button1.Enabled);
  d.EnterPressed();
  EXPECT_FALSE(d.Closed());
  d.Edit1.Text = "a";
  d.Edit1Change();
  EXPECT_TRUE(d.Button1.Enabled);
  d.Edit1.Text.clear();
  d.Edit1Change();
  EXPECT_FALSE(d.Button1.Enabled);
  d.EnterPressed();
  EXPECT_FALSE(d.Closed());
  d.Edit1.Text = " x ";
  d.Edit1Change();
  d.EnterPressed();
  EXPECT_EQ(d.ModalResult, TModalResult::Ok);
}

TEST_F(EncryptedImagesTest, SwitchingOnAndOff) {
  pics.Write("a.jpg", MakeJpeg(4, 4));
  pics.Write("b.bmr", Bytes{1, 2, 3});
  pics.Write("c.JMR", Bytes{1, 2, 3});
  Start();
  UsePictureFolder();
  EXPECT_EQ(form->FileListBox1.Items(), std::vector<std::string>{"a.jpg"});

  bool checkedDuringDialog = false;
  bool timerOffDuringDialog = false;
  ui.onModal = [&](TForm& f) {
    checkedDuringDialog = form->Mivrel1.Checked;
    timerOffDuringDialog = !form->Timer1.Enabled();
    auto& d = dynamic_cast<TUserGet&>(f);
    EXPECT_TRUE(d.Edit1.Text.empty());
    d.Edit1.Text = " Taro ";
    d.Edit1Change();
    d.Button1Click();
  };
  form->Mivrel1Click();
  EXPECT_TRUE(checkedDuringDialog);
  EXPECT_TRUE(timerOffDuringDialog);
  EXPECT_TRUE(form->Mivrel1.Checked);
  EXPECT_TRUE(form->EncryptMode);
  EXPECT_EQ(form->UserID, " Taro ");  // unchanged, not trimmed
  EXPECT_EQ(form->FileListBox1.Mask(), "*.jpg;*.jpeg;*.bmp;*.bmr;*.jmr");
  EXPECT_EQ(form->FileListBox1.Items(), (std::vector<std::string>{"a.jpg", "b.bmr", "c.JMR"}));
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  EXPECT_TRUE(form->Timer1.Enabled());

  form->Mivrel1Click();
  EXPECT_FALSE(form->Mivrel1.Checked);
  EXPECT_FALSE(form->EncryptMode);
  EXPECT_TRUE(form->UserID.empty());
  EXPECT_EQ(form->FileListBox1.Mask(), "*.jpg;*.jpeg;*.bmp");
  EXPECT_EQ(form->FileListBox1.Items(), std::vector<std::string>{"a.jpg"});

  // Manual mode keeps the timer off; a new dialog offers no earlier user ID.
  form->ManualClick();
  ASSERT_TRUE(form->Manual.Checked);
  form->Mivrel1Click();  // onModal above checks the empty text box
  EXPECT_FALSE(form->Timer1.Enabled());
}

TEST_F(EncryptedImagesTest, EncipheredPicturesShowAsTheirPlainFiles) {
  const Bytes bmp = test::MakeBmp24(33, 21, Pixel);
  const Bytes jpg = MakeJpeg(40, 30);
  pics.Write("a.bmp", bmp);
  pics.Write("a.jpg", jpg);
  pics.Write("a.bmr", Encipher(bmp, "Taro"));
  pics.Write("B.JMR", Encipher(jpg, "Taro"));
  Start();
  UsePictureFolder();
  SwitchOn("Taro");

  Show("a.bmp");
  const Bitmap plainBmp = Shown();
  Show("a.jpg");
  const Bitmap plainJpg = Shown();
  Show("a.bmr");
  EXPECT_EQ(form->sb.Panels[0].Text, pics.File("a.bmr"));  // the enciphered file, not the temporary one
  EXPECT_EQ(form->sb.Panels[1].Text, "(33 x 21)");
  EXPECT_TRUE(SamePicture(Shown(), plainBmp));
  EXPECT_FALSE(FileExists(form->WorkPath("Sumtmp.bmp")));
  EXPECT_TRUE(form->TempClean);

  Show("B.JMR");  // upper case: deciphered to Sumtmp.jpg and decoded as JPEG
  EXPECT_EQ(form->sb.Panels[0].Text, pics.File("B.JMR"));
  EXPECT_EQ(form->sb.Panels[1].Text, "(40 x 30)");
  EXPECT_TRUE(SamePicture(Shown(), plainJpg));
  EXPECT_FALSE(FileExists(form->WorkPath("Sumtmp.jpg")));
  EXPECT_TRUE(form->TempClean);
  EXPECT_TRUE(ui.boxes.empty());
  // The enciphered files are only read.
  EXPECT_EQ(test::ReadFile(pics.File("a.bmr")), Encipher(bmp, "Taro"));
}

TEST_F(EncryptedImagesTest, AJapaneseUserIdIsItsCp932Bytes) {
  const Bytes bmp = test::MakeBmp24(5, 3, Pixel);
  pics.Write("a.bmr", Encipher(bmp, "\x83\x86\x81\x5B\x83\x55"));  // ユーザ in CP932
  Start();
  UsePictureFolder();
  SwitchOn("ユーザ");
  Show("a.bmr");
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(form->sb.Panels[1].Text, "(5 x 3)");
  EXPECT_EQ(form->Image1.Picture().PixelRgb(4, 2), Pixel(4, 2));
}

TEST_F(EncryptedImagesTest, AWrongUserIdGivesBothBoxesAndTheTemporaryFileGoesBeforeTheQuestion) {
  const Bytes bmp = test::MakeBmp24(8, 8, Pixel);
  pics.Write("a.bmr", Encipher(bmp, "right"));
  pics.Write("j.bmr", Encipher(MakeJpeg(8, 8), "Taro"));  // a JPEG inside a .bmr
  Start();
  // A file left at the name with loose permissions is made owner-only.
  dir.Write("Sumtmp.bmp", "old");
  ASSERT_EQ(chmod(dir.File("Sumtmp.bmp").c_str(), 0644), 0);
  UsePictureFolder();
  SwitchOn("Taro");
  const std::string temp = form->WorkPath("Sumtmp.bmp");

  for (const std::string name : {"a.bmr", "j.bmr"}) {
    SCOPED_TRACE(name);
    ui.boxes.clear();
    std::vector<bool> tempThere;
    std::vector<mode_t> tempMode;
    ui.onBox = [&](const test::ScriptedToolkit::Box&) {
      tempThere.push_back(FileExists(temp));
      tempMode.push_back(Permissions(temp));
      EXPECT_FALSE(form->Timer1.Enabled());
    };
    ui.answers = {MsgResult::Ok, MsgResult::No};
    Show(name);
    ui.onBox = nullptr;
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, kUndecodable);
    EXPECT_EQ(ui.boxes[0].caption, "Mivrel");
    EXPECT_EQ(ui.boxes[1].text, kContinue);
    EXPECT_EQ(ui.boxes[1].buttons, MsgButtons::YesNo);
    EXPECT_EQ(tempThere, (std::vector<bool>{true, false}));
    EXPECT_EQ(tempMode[0], 0600u);
    EXPECT_EQ(form->sb.Panels[0].Text, pics.File(name));
    EXPECT_TRUE(form->TempClean);
    EXPECT_FALSE(form->Timer1.Enabled());  // No: the show stays stopped
  }
}

TEST_F(EncryptedImagesTest, AnEmptyUserIdReachesTheErrorDisplayAndPlainFilesStillShow) {
  pics.Write("a.bmr", Encipher(test::MakeBmp24(4, 4, Pixel), "x"));
  pics.Write("b.bmp", test::MakeBmp24(6, 2, Pixel));
  Start();
  UsePictureFolder();
  form->Mivrel1Click();  // the dialog closed by the window system, Edit1 empty
  EXPECT_TRUE(form->EncryptMode);
  EXPECT_TRUE(form->UserID.empty());
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { Show("a.bmr"); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], ErrorDisplayText("Password-Length must be greater than 0 byte"));
  EXPECT_EQ(form->sb.Panels[0].Text, "");
  EXPECT_TRUE(display.Run([&] { Show("b.bmp"); }));
  EXPECT_EQ(form->sb.Panels[1].Text, "(6 x 2)");
}

TEST_F(EncryptedImagesTest, FilesThatCannotBeOpenedOrCreated) {
  pics.Write("a.bmr", Encipher(test::MakeBmp24(4, 4, Pixel), "Taro"));
  pics.Write("gone.bmr", Bytes{1});
  Start();
  UsePictureFolder();
  SwitchOn("Taro");
  TErrorDisplay display(ui);

  // A missing enciphered file: the open error, nothing decoded, timer untouched.
  ASSERT_EQ(unlink(pics.File("gone.bmr").c_str()), 0);
  EXPECT_FALSE(display.Run([&] { Show("gone.bmr"); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], ErrorDisplayText("ファイル " + pics.File("gone.bmr") + " は開けません"));
  EXPECT_EQ(form->sb.Panels[0].Text, "");
  EXPECT_TRUE(form->TempClean);
  EXPECT_TRUE(form->Timer1.Enabled());

  // A symbolic link at the temporary name is never written through.
  const std::string victim = dir.File("victim");
  dir.Write("victim", "keep");
  ASSERT_EQ(symlink(victim.c_str(), form->WorkPath("Sumtmp.bmp").c_str()), 0);
  EXPECT_FALSE(display.Run([&] { Show("a.bmr"); }));
  ASSERT_EQ(ui.errorReports.size(), 2u);
  EXPECT_EQ(ui.errorReports[1], ErrorDisplayText("ファイル " + form->WorkPath("Sumtmp.bmp") + " を作成できません"));
  EXPECT_EQ(test::ReadFile(victim), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(ui.boxes.empty());
}

// The temporary file is emptied in place, so what stands at its name must be
// a file of ours and nothing else: a second name of another file of ours (a
// hard link put there) would lose that file's bytes.
TEST_F(EncryptedImagesTest, AHardLinkAtTheTemporaryNameIsNeverEmptied) {
  pics.Write("a.bmr", Encipher(test::MakeBmp24(4, 4, Pixel), "Taro"));
  Start();
  UsePictureFolder();
  SwitchOn("Taro");
  TErrorDisplay display(ui);
  dir.Write("precious", "keep");
  ASSERT_EQ(link(dir.File("precious").c_str(), form->WorkPath("Sumtmp.bmp").c_str()), 0);
  EXPECT_FALSE(display.Run([&] { Show("a.bmr"); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], ErrorDisplayText("ファイル " + form->WorkPath("Sumtmp.bmp") + " を作成できません"));
  EXPECT_EQ(test::ReadFile(dir.File("precious")), (Bytes{'k', 'e', 'e', 'p'}));
}

// A work folder reached through a folder link that another user planted in a
// shared folder: the deciphered picture is not written where it leads.
TEST_F(EncryptedImagesTest, AWorkFolderThroughAnotherUsersLinkTakesNoDecipheredBytes) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  pics.Write("a.bmr", Encipher(test::MakeBmp24(4, 4, Pixel), "Taro"));
  test::TempDir place;
  test::OpenTheWayTo(place.Path());
  const std::string shared = place.File("shared"), victim = place.File("victim");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
  ASSERT_EQ(test::RunAsSecondUser("ln -s " + test::Quoted(victim) + " " + test::Quoted(shared + "/work")), 0);
  Start();
  UsePictureFolder();
  SwitchOn("Taro");
  form->WorkDir = shared + "/work";
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { Show("a.bmr"); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_NE(ui.errorReports[0].find(shared + "/work は他のユーザーが共有フォルダーに置いたシンボリックリンク"),
            std::string::npos)
      << ui.errorReports[0];
  EXPECT_TRUE(test::FolderNames(victim).empty());
}

TEST_F(EncryptedImagesTest, LeftoverTemporaryFilesAreSweptAway) {
  Start();
  auto leave = [&] {
    dir.Write("Sumtmp.bmp", "b");
    dir.Write("Sumtmp.jpg", "j");
  };
  auto left = [&] { return FileExists(form->WorkPath("Sumtmp.bmp")) || FileExists(form->WorkPath("Sumtmp.jpg")); };

  leave();
  form->TempClean = true;  // nothing known to be left: the sweep leaves the files alone
  form->CleanTempFilesIfNeeded();
  EXPECT_TRUE(left());
  form->TempClean = false;
  form->CleanTempFilesIfNeeded();
  EXPECT_FALSE(left());
  EXPECT_TRUE(form->TempClean);

  for (auto command : {&TSlideForm::DirSetClick, &TSlideForm::ListReadClick}) {
    leave();
    form->TempClean = false;
    (form.get()->*command)();  // the dialog is cancelled; the sweep has run
    EXPECT_FALSE(left());
    EXPECT_TRUE(form->TempClean);
  }
  leave();
  form->TempClean = true;
  form->FormDestroy();  // whatever the flag says
  EXPECT_FALSE(left());
  form->FormDestroy();  // missing files are no error
}

// A work folder in a shared sticky folder (the program started in /tmp):
// another user's files at the temporary names are not ours to delete, also
// for root.
TEST_F(EncryptedImagesTest, TheSweepLeavesAnotherUsersFilesAtTheTemporaryNames) {
  if (const std::string missing = test::SecondUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  test::TempDir place;
  test::OpenTheWayTo(place.Path());
  const std::string shared = place.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(test::RunAsSecondUser("echo theirs > " + test::Quoted(shared + "/Sumtmp.bmp")), 0);
  Start();
  form->WorkDir = shared;
  ASSERT_EQ(std::system(("echo ours > " + test::Quoted(shared + "/Sumtmp.jpg")).c_str()), 0);
  form->TempClean = false;
  form->CleanTempFilesIfNeeded();
  EXPECT_TRUE(FileExists(shared + "/Sumtmp.bmp"));
  EXPECT_FALSE(FileExists(shared + "/Sumtmp.jpg"));
  form->FormDestroy();
  EXPECT_TRUE(FileExists(shared + "/Sumtmp.bmp"));
}

TEST_F(EncryptedImagesTest, SwitchingEncryptedModeLeavesListMode) {
  pics.Write("a.jpg", MakeJpeg(4, 4));
  pics.Write("b.bmr", Bytes{1});
  Start();
  UsePictureFolder();
  form->ListMode = true;
  form->FileListBox1.Clear();
  form->FileListBox1.Add("00000/elsewhere/x.jpg");
  SwitchOn("Taro");
  EXPECT_FALSE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), (std::vector<std::string>{"a.jpg", "b.bmr"}));
  form->ListMode = true;
  form->Mivrel1Click();
  EXPECT_FALSE(form->ListMode);
  EXPECT_EQ(form->FileListBox1.Items(), std::vector<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace mivrel
