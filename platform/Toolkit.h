// Everything modal or global the window's logic needs of the desktop. The Qt
// shell implements it; tests script it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace mivrel {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Stop, Error };
enum class MsgResult { Ok, Yes, No };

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
};

class IToolkit {
 public:
  virtual ~IToolkit() = default;
  virtual MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                               MsgIcon icon) = 0;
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
};

}  // namespace mivrel
