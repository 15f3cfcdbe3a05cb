// Everything modal or global the window's logic needs of the desktop. The Qt
// shell implements it; tests script it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/BackgroundTask.h"
#include "components/Components.h"

namespace mivrel {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Stop, Error };
enum class MsgResult { Ok, Yes, No };
// Which of the program's boxes is asked for, so that a toolkit without a
// user answers it by what it means, never by its text or its place in a run.
enum class MsgId {
  Unnamed,             // a box that names nothing
  MissingFile,         // the slide loader: the file does not exist (OK)
  UndecodablePicture,  // the slide loader: not a picture it can show (OK)
  ContinueShow,        // the slide loader, after an undecodable picture: go on? (Yes / No)
  ReplaceFile,         // the save command: replace the existing file? (Yes / No)
  SaveFailed,          // the save command: the file could not be written (OK)
  ReadOnlyMedia,       // a slide list on media that cannot be written (OK)
};

struct FileFilter {
  std::string description;  // as shown
  std::string masks;        // "*.jpg;*.bmp"
};
// Splits "desc|masks|desc|masks" into its entries.
std::vector<FileFilter> ParseFilter(const std::string& filter);

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool hideReadOnly = true;
  bool resizable = true;
  bool overwritePrompt = false;  // save dialogs only
  // A pane beside the list shows the picture file selected in it (the
  // picture-save dialog). Toolkits without a screen ignore it.
  bool picturePreview = false;
};

class IToolkit {
 public:
  virtual ~IToolkit() = default;
  virtual MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                               MsgIcon icon) = 0;
  // The box `id` names, shown as MessageBox shows it; every box of the
  // program's own comes through here.
  virtual MsgResult Ask(MsgId id, const std::string& text, const std::string& caption, MsgButtons buttons,
                        MsgIcon icon) {
    (void)id;
    return MessageBox(text, caption, buttons, icon);
  }
  // The chosen path, or nothing on cancel. A typed name need not exist.
  virtual std::optional<std::string> OpenFileDialog(const FileDialogOptions& options) = 0;
  virtual std::optional<std::string> SaveFileDialog(const FileDialogOptions& options) = 0;
  // Runs a dialog modally; returns once the dialog has closed. The dialog's
  // handlers set its ModalResult; closing by the window system leaves
  // Cancel.
  virtual void ShowModal(TForm& dialog) = 0;
  virtual void ShowHelpContents() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  virtual void CloseMainWindow() = 0;
  // The default error display's box: caption, stop icon, OK.
  virtual void ShowErrorReport(const std::string& text, const std::string& caption) = 0;
  // Runs `work` with the window alive meanwhile, and returns once it has
  // ended: the Qt shell runs it on the shared pool, beside the GUI thread,
  // and, while it takes longer than a frame, keeps painting, ends the
  // program at once on Esc, the close box or the close command, merges
  // ticks and queues other input for later. An exception escaping `work` is
  // raised again here, as if it had run here. False when the program is
  // closing: then it returns at once, without waiting for the work, which is
  // abandoned (`cancel` is set; it may be stuck in a read), and the caller
  // must return at once too. `work` must own everything it touches, since it
  // may outlive the caller. Headless toolkits run it here, to its end.
  virtual bool RunWhileResponsive(const std::function<void()>& work, const CancelToken& cancel) {
    (void)cancel;
    work();
    return true;
  }
};

// RunWhileResponsive for work that hands back a value or throws: the value,
// or the work's exception raised again here, on the caller's thread. Nothing
// when the program is closing: the work was abandoned, perhaps still stuck
// in a read on its worker, and the caller must return at once. `work` must
// own everything it touches.
template <class Work>
auto RunResponsive(IToolkit& ui, Work work, const CancelToken& cancel = MakeCancelToken())
    -> std::optional<std::invoke_result_t<Work&>> {
  auto value = std::make_shared<std::optional<std::invoke_result_t<Work&>>>();
  if (!ui.RunWhileResponsive([value, work]() mutable { value->emplace(work()); }, cancel)) return std::nullopt;
  return std::move(*value);
}

}  // namespace mivrel
