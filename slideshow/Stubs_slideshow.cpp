// Placeholder definitions until the slide-show room lands; replaced by it.
#include "app/SlideForm.h"
#include "slideshow/TimeSet.h"

namespace mivrel {
TFileListBox::TFileListBox() {}
int TFileListBox::ItemIndex() { return itemIndex_; }
int TFileListBox::Count() { return static_cast<int>(items_.size()); }
const std::string& TFileListBox::Item(int i) { return items_[i]; }
void TFileListBox::SetItemIndex(int i) { itemIndex_ = i; }
void TFileListBox::Clear() { items_.clear(); }
int TFileListBox::Add(const std::string& text) { items_.push_back(text); return Count() - 1; }
void TFileListBox::SetMask(const std::string& mask) { mask_ = mask; }
void TFileListBox::SetDirectory(const std::string& dir) { directory_ = dir; }
void TFileListBox::ReadFolder() {}
TDirectoryListBox::TDirectoryListBox(TFileListBox& f) : FileList(f) {}
void TDirectoryListBox::ApplyChosenPath(const std::string&) {}
TTimeset::TTimeset() {}
void TTimeset::tbSlideShowChange() {}
void TTimeset::Update1Click() {}
void TTimeset::Cancel1Click() {}
void TSlideForm::DirSetClick() {}
void TSlideForm::Timer1Timer() {}
void TSlideForm::ManualClick() {}
void TSlideForm::RandumDspClick() {}
void TSlideForm::TimeSet1Click() {}
void TSlideForm::AdvanceStep() {}
void TSlideForm::SpaceKeyPress(char) {}
int TSlideForm::RandomIndex(int) { return 0; }
void TSlideForm::RestartTimerUnlessManual() {}
void TSlideForm::FileListBox1Change() {}
void TSlideForm::SizeJustClick() {}
}  // namespace mivrel
