// TSlideForm: the main window's logic. It owns every component as a plain
// object and holds the five state fields; its handlers are defined in the
// folders of the subsystems they belong to:
//   app/        FormCreate, FormDestroy, Close1Click, FormKeyPress (Esc),
//               MivrelSlideShow1Click, Initialize
//   slideshow/  DirSetClick; Timer1Timer, ManualClick, RandumDspClick,
//               TimeSet1Click, the space key; FileListBox1Change, SizeJustClick
//   protect/    Mivrel1Click, FilesCompress and the temporary image files;
//               ListReadClick
//   imageops/   SepiaClick, NegaPojiClick, EnbosClick, Rotate90Click, SaveClick
// Nothing here knows Qt: everything modal goes through IToolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/Components.h"
#include "components/Toolkit.h"
#include "protect/EZXor.h"
#include "slideshow/DecodeAhead.h"
#include "slideshow/SlideList.h"

namespace mivrel {

class TSlideForm {
 public:
  // Lays out the components as at start (nothing is read or shown yet).
  explicit TSlideForm(IToolkit& ui);
  TSlideForm(const TSlideForm&) = delete;
  TSlideForm& operator=(const TSlideForm&) = delete;

  IToolkit& Ui;

  // Window.
  std::string Caption = " Mivrel\u3000スライドショー";
  int OuterWidth = 808, OuterHeight = 665;
  int ClientWidth = 800, ClientHeight = 619;

  // Menus, in order.
  TMenuItem MainMenu1, File1, DirSet, ListRead, N1, Close1;
  TMenuItem Option1, Mivrel1, TimeSet1, Manual, SizeJust, RandumDsp;
  TMenuItem Help1, MivrelSlideShow1;
  TMenuItem PopupMenu1, Rotate90, Sepia, NegaPoji, Enbos, N2, Save;

  TStatusBar sb;
  TPanel Panel1;
  TImage Image1;
  TFileListBox FileListBox1;
  TDirectoryListBox DirectoryListBox1;
  TTimer Timer1;
  TEZXor EZXor1;

  // State fields.
  bool ListMode = false;
  std::string UserID;
  bool EncryptMode = false;
  std::string WorkDir;
  bool TempClean = true;
  // State of the random order's generator.
  uint32_t RandSeed = 0;
  // Milliseconds since midnight UTC; replaceable for tests.
  std::function<uint32_t()> MillisecondsOfDay;

  // --- app/ ---
  void FormCreate();
  void FormDestroy();
  void Close1Click();
  void FormKeyPress(char key);
  void MivrelSlideShow1Click();
  void Initialize(bool listMode, const std::string& userId, const std::string& workDir, bool encryptMode);
  // Work directory + "/" + name.
  std::string WorkPath(const std::string& name) const;

  // --- slideshow/ ---
  void DirSetClick();
  void Timer1Timer();
  void ManualClick();
  void RandumDspClick();
  void TimeSet1Click();
  // Draws the next index of the random order (0 .. n-1) from RandSeed.
  int RandomIndex(int n);
  void FileListBox1Change();
  void SizeJustClick();
  // The slides the next advances will show, decoded ahead off the GUI
  // thread (once a runner is set): what they are and when they are dropped.
  TDecodeAhead DecodeAhead;
  // Brings what is decoded ahead up to date with the show's state: called
  // after every handler.
  void PlanDecodeAhead();
  // What the next advance will show, as a request; nothing when it shows nothing.
  std::optional<AheadRequest> NextAheadRequest();
  // What the next `depth` advances will show, in order, leaving out those
  // that show nothing.
  std::vector<AheadRequest> NextAheadRequests(size_t depth);
  // The pixel format of the pictures the loader makes.
  PixelFormat SlideFormat = PixelFormat::Bgrx32;

  // --- protect/ ---
  void Mivrel1Click();
  // Deletes both temporary image files when the temp-clean flag is false.
  // False when the program is closing: the handler returns at once.
  bool CleanTempFilesIfNeeded();
  void ListReadClick();

  // --- imageops/ ---
  void SepiaClick();
  void NegaPojiClick();
  void EnbosClick();
  void Rotate90Click();
  void SaveClick();

  // Every item of both menus, for the shell and tests.
  std::vector<TMenuItem*> AllMenuItems();

 private:
  void LayOutMenus();
  // The program's own message box: caption "Mivrel", no icon.
  MsgResult MivrelMessage(MsgId id, const std::string& text, MsgButtons buttons = MsgButtons::Ok);

  // slideshow/
  void AdvanceStep();
  // The space part of FormKeyPress.
  void SpaceKeyPress(char key);
  // Switches the timer on again unless manual mode is on.
  void RestartTimerUnlessManual();
  // The slide loader's steps, in the order FileListBox1Change takes them.
  struct SlideRun;
  bool FindListSlide(std::string& path);
  const SlideKind* BeginSlide(const std::string& path);
  bool DecipherSlide(SlideRun& run);
  bool ReadSlide(SlideRun& run);
  bool DecodeSlide(SlideRun& run);
  bool SlideDecoded(SlideRun& run);
  void PlaceSlide(Bitmap picture);
  bool DeleteSlideTemp(SlideRun& run);

  // protect/
  // Returns the identity of the file written, so that the loader reads
  // exactly that file back; nothing when the program is closing.
  std::optional<FileIdentity> FilesCompress(const std::string& source, const std::string& dest,
                                            const std::string& password);
  // Both temporary image files, beside the GUI thread; false when closing.
  bool DeleteTempFiles();

  // The private fallback work directory, when one was made for this run.
  std::string fallbackWorkDir_;
};

}  // namespace mivrel
