#include "protect/UserGet.h"

namespace mivrel {

TUserGet::TUserGet() {
  Caption = "Mivrel\u3000ユーザＩＤ入力";
  ClientWidth = 369;
  ClientHeight = 187;
  FontName = "ＭＳ Ｐゴシック";
  FontHeight = 12;

  Label2.SetBounds(8, 24, 356, 12);
  Label2.Caption = "暗号化された画像ファイルは、このユーザＩＤをキーにして復元されます";
  Label2.FontColor = 0xFF0000;
  Label3.SetBounds(53, 48, 228, 12);
  Label3.Caption = "誤ったユーザＩＤでは、画像は表示されません";
  Label1.SetBounds(16, 88, 79, 15);
  Label1.Caption = "ユーザＩＤ ：";
  Label1.Bold = true;
  Label1.FontHeight = 15;

  Edit1.SetBounds(112, 86, 209, 20);
  Edit1.TabOrder = 0;
  Button1.SetBounds(112, 136, 121, 33);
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
