// TUserGet: the user-ID dialog of encrypted mode.
#pragma once

#include <string>

#include "components/Components.h"

namespace mivrel {

class TUserGet : public TForm {
 public:
  TUserGet();

  TEdit Edit1;
  TLabel Label1;
  TButton Button1;
  TLabel Label2, Label3;

  // How the view lays the dialog out: fixed size, no title-bar buttons at all
  // (no close box, no system menu), centred on the main window.
  std::string FontName;
  int FontHeight = 12;
  bool FixedSize = true;
  bool TitleBarButtons = false;
  bool CentreOnMainWindow = true;

  // Button1 is enabled exactly while Edit1 holds at least one character.
  void Edit1Change();
  void Button1Click();
  // Enter presses the default button, and only while it is enabled. There is
  // no cancel button, so Esc does nothing.
  void EnterPressed();
};

}  // namespace mivrel
