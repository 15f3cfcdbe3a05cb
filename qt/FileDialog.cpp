#include "qt/FileDialog.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "io/DirSearch.h"
#include "qt/PicturePreview.h"
#include "qt/QtConvert.h"
#include "qt/ShellStyle.h"

namespace mivrel::qt {

namespace {

std::vector<std::string> SplitMasks(const std::string& masks) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= masks.size()) {
    const size_t end = std::min(masks.find(';', start), masks.size());
    if (end > start) out.push_back(masks.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

namespace {
// The current folder as the system names it, or the shell's note of where
// it was when it has gone: no look at the disk.
std::string CurrentFolderName() {
  std::string path;
  if (char* cwd = getcwd(nullptr, 0)) {
    path = cwd;
    std::free(cwd);
  } else if (const char* pwd = std::getenv("PWD")) {
    path = pwd;
  }
  return path;
}
}  // namespace

std::string StartFolder() {
  std::string path = CurrentFolderName();
  while (!path.empty() && path != "/" && !IsFolder(path)) path = Parent(path);
  if (path.empty() || !IsFolder(path)) {
    const char* home = std::getenv("HOME");
    path = home && *home ? home : "/";
  }
  return path;
}

FileDialog::FileDialog(QWidget* owner, const FileDialogOptions& options, bool save, const std::string& folder,
                       FolderReader reader, PathLooker looker)
    : QDialog(owner),
      reader_(reader ? std::move(reader) : FolderReader(&ListFolderEntries)),
      looker_(looker ? std::move(looker) : PathLooker(&LookAt)),
      filterList_(options.filters),
      save_(save),
      overwritePrompt_(save && options.overwritePrompt) {
  setObjectName(QStringLiteral("FileDialog"));
  setWindowTitle(QString::fromStdString(options.title));
  setModal(true);
  setSizeGripEnabled(options.resizable);

  auto* grid = new QGridLayout(this);
  auto* lookIn = new QLabel(QtText("QFileDialog", "Look in:", "場所:"), this);
  location_ = new QLineEdit(this);
  location_->setObjectName(QStringLiteral("location"));
  location_->setReadOnly(true);
  location_->setFocusPolicy(Qt::ClickFocus);
  auto* up = new QToolButton(this);
  up->setObjectName(QStringLiteral("toParent"));
  up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up->setToolTip(QtText("QFileDialog", "Parent Directory", "親ディレクトリ"));
  up->setAutoRaise(true);
  connect(up, &QToolButton::clicked, this, &FileDialog::Up);
  grid->addWidget(lookIn, 0, 0);
  grid->addWidget(location_, 0, 1);
  grid->addWidget(up, 0, 2);

  MakeList();
  grid->addWidget(list_, 1, 0, 1, 3);

  auto* nameLabel = new QLabel(QtText("QFileDialog", "File &name:", "ファイル名(&N):"), this);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("fileName"));
  nameLabel->setBuddy(name_);
  ok_ = new QPushButton(save ? QtText("QFileDialog", "&Save", "保存(&S)") : QtText("QFileDialog", "&Open", "開く(&O)"),
                        this);
  ok_->setObjectName(QStringLiteral("accept"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &FileDialog::accept);
  grid->addWidget(nameLabel, 2, 0);
  grid->addWidget(name_, 2, 1);
  grid->addWidget(ok_, 2, 2);

  auto* typeLabel = new QLabel(QtText("QFileDialog", "Files of type:", "ファイルの種類(&T):"), this);
  filters_ = new QComboBox(this);
  filters_->setObjectName(QStringLiteral("fileType"));
  // Each filter by its description alone, as the program gives it; the
  // masks are not shown.
  for (const FileFilter& f : filterList_) filters_->addItem(Q(f.description));
  typeLabel->setBuddy(filters_);
  auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
  cancel->setObjectName(QStringLiteral("reject"));
  connect(cancel, &QPushButton::clicked, this, &FileDialog::reject);
  connect(filters_, &QComboBox::currentIndexChanged, this, [this] { Show(model_.Folder()); });
  grid->addWidget(typeLabel, 3, 0);
  grid->addWidget(filters_, 3, 1);
  grid->addWidget(cancel, 3, 2);
  grid->setColumnStretch(1, 1);
  if (options.picturePreview) {
    // Beside everything, as tall as the dialog; the list keeps the width.
    preview_ = new PicturePreview(this);
    grid->addWidget(preview_, 0, 3, 4, 1);
  }

  setTabOrder(name_, ok_);
  setTabOrder(ok_, filters_);
  setTabOrder(filters_, cancel);
  setTabOrder(cancel, list_);
  List(folder, folder.empty());
  name_->setFocus(Qt::OtherFocusReason);
}

FileDialog::~FileDialog() = default;

void FileDialog::MakeList() {
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("list"));
  list_->setModel(&model_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setSortingEnabled(true);
  list_->sortByColumn(FolderModel::kName, Qt::AscendingOrder);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTextElideMode(Qt::ElideMiddle);
  // The columns as wide as what they hold; the name takes the rest.
  QHeaderView* header = list_->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(FolderModel::kName, QHeaderView::Stretch);
  for (int column = 1; column < FolderModel::kColumns; ++column)
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  connect(list_, &QTreeView::activated, this, &FileDialog::Activated);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &FileDialog::Picked);
}

template <class Work, class Then>
void FileDialog::Beside(Landing& slot, Work work, Then then) {
  // A quick folder lands within the frame and shows no reading line.
  slot.Start(std::move(work), [this, then = std::move(then)](auto outcome) mutable {
    then(std::move(outcome));
    ShowBusy();
  });
  slot.LandWithin(kFrame);
  ShowBusy();
}

void FileDialog::ShowBusy() {
  if (listing_.Busy())
    list_->viewport()->setCursor(Qt::BusyCursor);
  else
    list_->viewport()->unsetCursor();
  if (check_.Busy())
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

std::vector<std::string> FileDialog::Masks() const {
  const int i = filters_->currentIndex();
  if (i < 0 || i >= static_cast<int>(filterList_.size())) return {"*"};
  return SplitMasks(filterList_[static_cast<size_t>(i)].masks);
}

void FileDialog::Show(const std::string& folder) { List(folder, false); }

void FileDialog::List(const std::string& folder, bool chooseStart) {
  // An answer still being looked up was meant for the folder being left.
  check_.Drop();
  picked_.clear();
  pickedShown_.clear();
  if (preview_) preview_->Clear();
  const auto locate = [this](const std::string& where) {
    location_->setText(ShownName(where));
    location_->setCursorPosition(0);
  };
  struct Read {
    std::string folder;
    std::vector<FolderEntry> entries;
  };
  // Until the start folder is chosen, the current one stands for it.
  const std::string meant = chooseStart ? CurrentFolderName() : folder;
  Beside(
      listing_,
      [folder, chooseStart, masks = Masks(), reader = reader_](const std::atomic<bool>& cancel) {
        Read read;
        // Left before a worker took it up: no look at the disk at all, so
        // a user going to and fro over a hung folder ties up no more workers.
        if (cancel.load()) return read;
        read.folder = chooseStart ? StartFolder() : folder;
        read.entries = reader(read.folder, masks, &cancel);
        return read;
      },
      [this, meant, locate](Outcome<Read> outcome) {
        // A read that failed lists the folder as empty.
        Read read = outcome.TakeOr(Read{});
        if (read.folder.empty()) read.folder = meant;
        model_.Show(read.folder, read.entries);
        locate(read.folder);
      });
  if (listing_.Busy()) {
    model_.BeginRead(meant);
    locate(meant);
  }
}

void FileDialog::Up() {
  const std::string folder = model_.Folder();
  if (folder == "/") return;
  Show(Parent(folder));
}

void FileDialog::Picked(const QModelIndex& index) {
  if (preview_) {
    if (index.isValid() && !model_.Reading() && !model_.At(index.row()).folder)
      preview_->ShowFile(JoinPath(model_.Folder(), model_.At(index.row()).name));
    else
      preview_->Clear();
  }
  if (!index.isValid() || model_.Reading()) return;
  const FolderModel::Entry& e = model_.At(index.row());
  // As Qt's dialog does: a file picked in the list goes into the name box.
  if (e.folder) return;
  picked_ = e.name;
  pickedShown_ = e.shown;
  name_->setText(e.shown);
}

void FileDialog::Activated(const QModelIndex& index) {
  if (!index.isValid() || model_.Reading()) return;
  const FolderModel::Entry& e = model_.At(index.row());
  if (e.folder) {
    Show(JoinPath(model_.Folder(), e.name));
    name_->clear();
    return;
  }
  Picked(index);
  accept();
}

void FileDialog::keyPressEvent(QKeyEvent* event) {
  const bool back = event->key() == Qt::Key_Backspace && !name_->hasFocus();
  const bool altUp = event->key() == Qt::Key_Up && (event->modifiers() & Qt::AltModifier);
  if (back || altUp) {
    event->accept();
    Up();
    return;
  }
  QDialog::keyPressEvent(event);
}

FileDialog::PathLook FileDialog::LookAt(const std::string& path) {
  PathLook look;
  struct stat st;
  look.folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  look.exists = lstat(path.c_str(), &st) == 0;
  return look;
}

bool FileDialog::AskReplace(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const QString shown = ShownName(slash == std::string::npos ? path : path.substr(slash + 1));
  QMessageBox box(
      QMessageBox::Warning, windowTitle(),
      QtText("QFileDialog", "%1 already exists.\nDo you want to replace it?", "%1 は既に存在します。\n置き換えますか?")
          .arg(shown),
      QMessageBox::NoButton, this);
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = box.addButton(QMessageBox::Yes);
  yes->setText(QStringLiteral("はい"));
  QPushButton* no = box.addButton(QMessageBox::No);
  no->setText(QStringLiteral("いいえ"));
  box.setDefaultButton(no);
  PrepareBox(box);
  box.exec();
  return box.clickedButton() == yes;
}

void FileDialog::accept() {
  const QString text = name_->text();
  if (text.isEmpty()) return;
  const std::string folder = model_.Folder();
  std::string path;
  bool isFolder = false;
  // The entry picked from the list; when opening, also an entry typed as
  // the list shows it. A save writes to a name typed by the user as typed,
  // never to another file that only looks like it.
  int row = -1;
  if (!picked_.empty() && text == pickedShown_) {
    path = JoinPath(folder, picked_);
  } else if (!save_ && (row = model_.RowShownAs(text)) >= 0) {
    path = JoinPath(folder, model_.At(row).name);
    isFolder = model_.At(row).folder;
  } else {
    const std::string typed = text.toStdString();
    if (typed == "..") {
      Up();
      name_->clear();
      return;
    }
    path = !typed.empty() && typed.front() == '/' ? typed : JoinPath(folder, typed);
  }
  if (isFolder) {
    Show(path);
    name_->clear();
    return;
  }
  const bool mayBeFolder = text.indexOf(QLatin1Char('*')) < 0 && text.indexOf(QLatin1Char('?')) < 0;
  if (!mayBeFolder && !overwritePrompt_) {
    chosen_ = path;
    QDialog::accept();
    return;
  }
  // Whether the name is a folder to enter, or a file to ask about.
  Beside(
      check_, [path, looker = looker_](const std::atomic<bool>&) { return looker(path); },
      [this, path, text, mayBeFolder](Outcome<PathLook> outcome) {
        // Typed on meanwhile: the answer was for another name.
        if (name_->text() != text) return;
        // A look-up that failed found nothing there.
        const PathLook look = outcome.TakeOr(PathLook{});
        if (mayBeFolder && look.folder) {
          Show(path);
          name_->clear();
          return;
        }
        if (overwritePrompt_ && look.exists && !AskReplace(path)) return;
        chosen_ = path;
        QDialog::accept();
      });
}

}  // namespace mivrel::qt
