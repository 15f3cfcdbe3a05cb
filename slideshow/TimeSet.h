// TTimeset: the interval dialog, a slider over 1 to 10 seconds.
#pragma once

#include "components/Components.h"

namespace mivrel {

class TTimeset : public TForm {
 public:
  TTimeset();

  TTrackBar tbSlideShow;
  TButton Update1, Cancel1;
  TLabel Label1, Label2, Label3;

  void tbSlideShowChange();
  void Update1Click();
  void Cancel1Click();

  int ChosenInterval() const { return chosen_; }
  void SetChosenInterval(int ms) { chosen_ = ms; }

 private:
  int chosen_ = 1000;
};

}  // namespace mivrel
