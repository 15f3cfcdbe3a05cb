#include "protect/UserGet.h"

namespace mivrel {

namespace {
void Place(TControl& c, int left, int top, int width, int height) {
  c.Left = left;
  c.Top = top;
  c.Width = width;
  c.Height = height;
}
}  // namespace

TUserGet::TUserGet() {
  Caption = "Mivrel\u3000ユーザＩＤ入力";
  ClientWidth = 369;
  ClientHeight = 187;
  FontName = "ＭＳ Ｐゴシック";
  FontHeight = 12;

  Place(Label2, 8, 24, 356, 12);
  Label2.Caption = "暗号化された画像ファイルは、このユーザＩＤをキーにして復元されます";
  Label2.FontColor = 0xFF0000;
  Place(Label3, 53, 48, 228, 12);
  Label3.Caption = "誤ったユーザＩＤでは、画像は表示されません";
  Place(Label1, 16, 88, 79, 15);
  Label1.Caption = "ユーザＩＤ ：";
  Label1.Bold = true;
  Label1.FontHeight = 15;

  Place(Edit1, 112, 86, 209, 20);
  Edit1.TabOrder = 0;
  Place(Button1, 112, 136, 121, 33);
  Button1.Caption = "完\u3000\u3000\u3000了";
  Button1.Default = true;
  Button1.Cancel = false;
  Button1.Enabled = false;
  Button1.TabOrder = 1;
}

void TUserGet::Edit1Change() { Button1.Enabled = !Edit1.Text.empty(); }

void TUserGet::Button1Click() { Close(TModalResult::Ok); }

void TUserGet::EnterPressed() {
  if (Button1.Enabled) Button1Click();
}

}  // namespace mivrel
