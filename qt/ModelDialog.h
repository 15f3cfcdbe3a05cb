// A real dialog laid out from a dialog model (TTimeset, TUserGet): one
// widget per model control, at the model's position, named after it. The
// widgets call the model's handlers; after each one the model's state is
// mirrored back and a model that has closed closes the dialog.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

#include "components/Components.h"

class QPushButton;
class QLabel;
class QLineEdit;
class QSlider;

namespace mivrel {
class TTimeset;
class TUserGet;
}  // namespace mivrel

namespace mivrel::qt {

class ModelDialog : public QDialog {
  Q_OBJECT
 public:
  // Runs a model handler so that no error escapes into Qt's loop.
  using Runner = std::function<void(const std::function<void()>&)>;

  // nullptr for a model kind that has no layout here.
  static std::unique_ptr<ModelDialog> Build(TForm& model, QWidget* owner, Runner run);

  TForm& Model() const { return model_; }
  // Centres the dialog's frame over its owner's (or the screen when there
  // is none), on the screen.
  void CentreOver(QWidget* owner);

 protected:
  // Esc closes neither dialog. The window system's close (Alt+F4, or a close
  // box a window manager draws anyway) ends either as Cancel, the text of
  // the user-ID dialog taken as it stands, as after any close.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ModelDialog(TForm& model, QWidget* owner, Runner run, Qt::WindowFlags flags);
  void LayOutTimeset(TTimeset& model);
  void LayOutUserGet(TUserGet& model);
  QLabel* AddLabel(const TLabel& label, const char* name);
  QPushButton* AddButton(const TButton& button, const char* name);
  // Calls a model handler, mirrors the model, closes when it has closed.
  void Call(const std::function<void()>& handler);
  void ApplyTabOrder(std::vector<std::pair<int, QWidget*>> order);

  TForm& model_;
  Runner run_;
  bool escCloses_ = false;     // some button of the model answers Esc
  std::vector<std::function<void()>> mirrors_;
};

}  // namespace mivrel::qt
