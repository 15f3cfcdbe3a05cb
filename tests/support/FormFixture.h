// A main window's logic over a scratch folder, with a scripted toolkit and a
// fake timer, started as the program starts it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "app/SlideForm.h"
#include "protect/UserGet.h"
#include "support/TestSupport.h"

namespace mivrel::test {

class FormFixture : public ::testing::Test {
 protected:
  CwdGuard cwd;
  TempDir dir;
  ScriptedToolkit ui;
  FakeTimerDriver timer;
  std::unique_ptr<TSlideForm> form;

  // Creates the window in `dir` (the start-up folder) and runs FormCreate.
  void Start() {
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    form = std::make_unique<TSlideForm>(ui);
    form->Timer1.SetDriver(&timer);
    form->FormCreate();
  }
  void Tick() { form->Timer1Timer(); }
  // Switches encrypted mode on as a user does: types `id` and presses Enter.
  void SwitchEncryptedOn(const std::string& id) {
    ui.onModal = [id](TForm& f) {
      auto& d = dynamic_cast<TUserGet&>(f);
      d.Edit1.Text = id;
      d.Edit1Change();
      d.EnterPressed();
    };
    form->Mivrel1Click();
    ui.onModal = nullptr;
  }
};

}  // namespace mivrel::test
