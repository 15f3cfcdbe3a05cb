#include "qt/ModelDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "protect/UserGet.h"
#include "qt/QtConvert.h"
#include "qt/WindowPlacer.h"
#include "slideshow/TimeSet.h"

namespace mivrel::qt {

namespace {

void Place(QWidget* w, const TControl& c) { w->setGeometry(c.Left, c.Top, c.Width, c.Height); }

// Title bar with a close box only; or with no buttons at all.
constexpr Qt::WindowFlags kCloseBoxOnly =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags kNoButtons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// How narrow a label's glyphs may be drawn to fit (a percentage of their width).
constexpr int kNarrowestStretch = 85;

// The trackbar of the window's design: Page Up moves the thumb towards the
// minimum and Page Down towards the maximum (Qt's slider has them the other
// way round); every other key as Qt's.
class TrackBar : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
      triggerAction(event->key() == Qt::Key_PageUp ? SliderPageStepSub : SliderPageStepAdd);
      event->accept();
      return;
    }
    QSlider::keyPressEvent(event);
  }
};
}  // namespace

std::unique_ptr<ModelDialog> ModelDialog::Build(TForm& model, QWidget* owner, Runner run) {
  std::unique_ptr<ModelDialog> d;
  if (auto* t = dynamic_cast<TTimeset*>(&model)) {
    d.reset(new ModelDialog(model, owner, std::move(run), kCloseBoxOnly));
    d->LayOutTimeset(*t);
  } else if (auto* u = dynamic_cast<TUserGet*>(&model)) {
    d.reset(new ModelDialog(model, owner, std::move(run), kNoButtons));
    d->LayOutUserGet(*u);
  }
  if (d)
    for (auto& mirror : d->mirrors_) mirror();
  return d;
}

ModelDialog::ModelDialog(TForm& model, QWidget* owner, Runner run, Qt::WindowFlags flags)
    : QDialog(owner, flags), model_(model), run_(std::move(run)) {
  setWindowTitle(Q(model.Caption));
  setFont(JapaneseGothicFont(12));
  setFixedSize(model.ClientWidth, model.ClientHeight);
  setSizeGripEnabled(false);
  setModal(true);
}

QLabel* ModelDialog::AddLabel(const TLabel& model, const char* name) {
  auto* label = new QLabel(Q(model.Caption), this);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  QFont font = JapaneseGothicFont(model.FontHeight);
  font.setBold(model.Bold);
  label->setFont(font);
  if (model.FontColor != 0) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(model.FontColor));
    label->setPalette(pal);
  }
  // Labels size themselves to their text. The layout
  // was drawn for a proportional face; with a face whose kana are full
  // width a long line would run past the dialog's edge, so its glyphs are
  // drawn a little narrower (never closer: tighter spacing made them
  // touch), and only if that is not enough, smaller.
  const int room = std::max(model.Width, width() - model.Left - 2);
  for (int stretch = 100; label->sizeHint().width() > room && stretch > kNarrowestStretch;) {
    stretch -= 5;
    font.setStretch(stretch);
    label->setFont(font);
  }
  while (label->sizeHint().width() > room && font.pixelSize() > 9) {
    font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
  }
  Place(label, model);
  label->resize(std::max(model.Width, label->sizeHint().width()), std::max(model.Height, label->sizeHint().height()));
  return label;
}

QPushButton* ModelDialog::AddButton(const TButton& model, const char* name) {
  auto* button = new QPushButton(Q(model.Caption), this);
  button->setObjectName(QString::fromLatin1(name));
  Place(button, model);
  button->setDefault(model.Default);
  button->setAutoDefault(true);
  if (model.Cancel) escCloses_ = true;
  mirrors_.push_back([button, &model] {
    button->setEnabled(model.Enabled);
    button->setDefault(model.Default);
  });
  return button;
}

void ModelDialog::LayOutTimeset(TTimeset& m) {
  auto* slider = new TrackBar(Qt::Horizontal, this);
  slider->setObjectName(QStringLiteral("tbSlideShow"));
  Place(slider, m.tbSlideShow);
  slider->setRange(m.tbSlideShow.Min, m.tbSlideShow.Max);
  slider->setSingleStep(m.tbSlideShow.LineSize);
  slider->setPageStep(m.tbSlideShow.PageSize);
  slider->setTickInterval(m.tbSlideShow.Frequency);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setValue(m.tbSlideShow.Position);
  connect(slider, &QSlider::valueChanged, this, [this, &m](int value) {
    Call([&m, value] {
      m.tbSlideShow.SetPosition(value);
      m.tbSlideShowChange();
    });
  });
  mirrors_.push_back([slider, &m] {
    if (slider->value() != m.tbSlideShow.Position) {
      const QSignalBlocker quiet(slider);
      slider->setValue(m.tbSlideShow.Position);
    }
  });

  AddLabel(m.Label1, "Label1");
  AddLabel(m.Label2, "Label2");
  AddLabel(m.Label3, "Label3");

  QPushButton* update = AddButton(m.Update1, "Update1");
  connect(update, &QPushButton::clicked, this, [this, &m] { Call([&m] { m.Update1Click(); }); });
  QPushButton* cancel = AddButton(m.Cancel1, "Cancel1");
  connect(cancel, &QPushButton::clicked, this, [this, &m] { Call([&m] { m.Cancel1Click(); }); });

  ApplyTabOrder({{m.tbSlideShow.TabOrder, slider}, {m.Update1.TabOrder, update}, {m.Cancel1.TabOrder, cancel}});
}

void ModelDialog::LayOutUserGet(TUserGet& m) {
  AddLabel(m.Label2, "Label2");
  AddLabel(m.Label3, "Label3");
  AddLabel(m.Label1, "Label1");

  auto* edit = new QLineEdit(Q(m.Edit1.Text), this);
  edit->setObjectName(QStringLiteral("Edit1"));
  Place(edit, m.Edit1);
  connect(edit, &QLineEdit::textChanged, this, [this, &m](const QString& text) {
    Call([&m, text] {
      m.Edit1.Text = text.toStdString();
      m.Edit1Change();
    });
  });
  mirrors_.push_back([edit, &m] {
    const QString text = Q(m.Edit1.Text);
    if (edit->text() != text) {
      const QSignalBlocker quiet(edit);
      edit->setText(text);
    }
  });

  QPushButton* done = AddButton(m.Button1, "Button1");
  connect(done, &QPushButton::clicked, this, [this, &m] { Call([&m] { m.Button1Click(); }); });

  ApplyTabOrder({{m.Edit1.TabOrder, edit}, {m.Button1.TabOrder, done}});
}

void ModelDialog::ApplyTabOrder(std::vector<std::pair<int, QWidget*>> order) {
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1].second, order[i].second);
  if (!order.empty()) order.front().second->setFocus(Qt::OtherFocusReason);
}

void ModelDialog::Call(const std::function<void()>& handler) {
  run_(handler);
  for (auto& mirror : mirrors_) mirror();
  if (model_.Closed()) done(model_.ModalResult == TModalResult::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void ModelDialog::CentreOver(QWidget* owner) { WindowPlacer::Centre(this, owner); }

void ModelDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog rejects on Esc; these dialogs close only by a button that the
  // model marks as answering Esc, and neither has one.
  if (event->key() == Qt::Key_Escape && !escCloses_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace mivrel::qt
