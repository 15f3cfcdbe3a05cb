#include "slideshow/TimeSet.h"

namespace mivrel {

TTimeset::TTimeset() {
  Caption = "Mivrel\u3000時間間隔の設定";
  ClientWidth = 403;
  ClientHeight = 149;

  tbSlideShow.SetBounds(8, 24, 385, 33);
  tbSlideShow.Min = 1000;
  tbSlideShow.Max = 10000;
  tbSlideShow.Position = 1000;
  tbSlideShow.LineSize = 100;
  tbSlideShow.PageSize = 1000;
  tbSlideShow.Frequency = 500;
  tbSlideShow.TabOrder = 0;

  Label1.SetBounds(14, 64, 18, 12);
  Label1.Caption = "1秒";
  Label2.SetBounds(195, 64, 18, 12);
  Label2.Caption = "5秒";
  Label3.SetBounds(372, 64, 24, 12);
  Label3.Caption = "10秒";

  Update1.SetBounds(48, 104, 129, 25);
  Update1.Caption = "設\u3000定";
  Update1.Default = true;
  Update1.TabOrder = 1;
  Cancel1.SetBounds(216, 104, 129, 25);
  Cancel1.Caption = "キャンセル";
  Cancel1.TabOrder = 2;  // not a Cancel button: Esc must not close the dialog
}

void TTimeset::tbSlideShowChange() { chosen_ = tbSlideShow.Position; }
void TTimeset::Update1Click() { Close(TModalResult::Ok); }
void TTimeset::Cancel1Click() { Close(TModalResult::Cancel); }

}  // namespace mivrel
