// Advancing the show: the slide timer, the space key, manual mode, random
// order and the interval dialog.
#include "app/SlideForm.h"
#include "slideshow/RandomOrder.h"
#include "slideshow/TimeSet.h"

namespace mivrel {

void TSlideForm::Timer1Timer() { AdvanceStep(); }

void TSlideForm::AdvanceStep() {
  const int n = FileListBox1.Count();
  if (FileListBox1.Abandoned()) return;  // the program is closing
  if (RandumDsp.Checked) {
    FileListBox1.SetItemIndex(RandomIndex(n));
  } else if (FileListBox1.ItemIndex() + 1 < n) {
    FileListBox1.SetItemIndex(FileListBox1.ItemIndex() + 1);
  } else if (n != 0) {
    FileListBox1.SetItemIndex(0);
  }
  // Setting the index notifies nobody, so this is what shows the slide.
  FileListBox1Change();
}

int TSlideForm::RandomIndex(int n) {
  RandSeed = NextRandSeed(RandSeed);
  return IndexFromSeed(RandSeed, n);
}

void TSlideForm::SpaceKeyPress(char key) {
  if (Manual.Checked && key == ' ') AdvanceStep();
}

void TSlideForm::RestartTimerUnlessManual() {
  if (!Manual.Checked) Timer1.SetEnabled(true);
}

void TSlideForm::ManualClick() {
  if (Manual.Checked) {
    Manual.Checked = false;
    Timer1.SetEnabled(true);
  } else {
    Manual.Checked = true;
    Timer1.SetEnabled(false);
  }
}

void TSlideForm::RandumDspClick() {
  if (RandumDsp.Checked) {
    RandumDsp.Checked = false;
  } else {
    RandumDsp.Checked = true;
    RandSeed = MillisecondsOfDay();
  }
}

void TSlideForm::TimeSet1Click() {
  Timer1.SetEnabled(false);
  TTimeset dialog;
  dialog.tbSlideShow.SetPosition(Timer1.Interval());
  dialog.SetChosenInterval(dialog.tbSlideShow.Position);
  Ui.ShowModal(dialog);
  if (dialog.ModalResult == TModalResult::Ok) Timer1.SetInterval(dialog.ChosenInterval());
  RestartTimerUnlessManual();
}

}  // namespace mivrel
