// TUserGet: the user-ID dialog of encrypted mode.
#pragma once

#include "platform/Components.h"

namespace mivrel {

class TUserGet : public TForm {
 public:
  TUserGet();

  TEdit Edit1;
  TLabel Label1;
  TButton Button1;
  TLabel Label2, Label3;

  // Button1 is enabled exactly while Edit1 holds at least one character.
  void Edit1Change();
  void Button1Click();
};

}  // namespace mivrel
