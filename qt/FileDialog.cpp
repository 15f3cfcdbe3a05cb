#include "qt/FileDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "base/TextEncoding.h"
#include "io/DirSearch.h"
#include "qt/NameFilters.h"
#include "qt/PicturePreview.h"
#include "qt/ShellStyle.h"

namespace mivrel::qt {

namespace {

QLocale Japanese() { return QLocale(QLocale::Japanese, QLocale::Japan); }

// Qt's own text where its Japanese translation is installed, so that the
// dialog reads as Qt's did; else the Japanese given here.
QString QtText(const char* context, const char* source, const char* japanese) {
  const QString translated = QCoreApplication::translate(context, source);
  return translated == QLatin1String(source) ? QString::fromUtf8(japanese) : translated;
}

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

QString ShownName(const std::string& bytes) {
  const QString text = QString::fromStdString(DisplayText(bytes));
  QString shown;
  shown.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      shown += QChar(0x21B5);  // ↵
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      shown += c;
  }
  return shown;
}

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

// --- The model ----------------------------------------------------------------

FolderModel::FolderModel(QObject* parent) : QAbstractTableModel(parent), collator_(Japanese()) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  collator_.setNumericMode(true);
}

void FolderModel::BeginRead(const std::string& folder) {
  beginResetModel();
  folder_ = folder;
  entries_.clear();
  reading_ = true;
  endResetModel();
}

void FolderModel::Show(const std::string& folder, const std::vector<FolderEntry>& listing) {
  beginResetModel();
  folder_ = folder;
  reading_ = false;
  entries_.clear();
  entries_.reserve(listing.size());
  for (const FolderEntry& found : listing) {
    Entry e;
    e.name = found.name;
    e.shown = ShownName(found.name);
    e.folder = found.folder;
    e.key = collator_.sortKey(e.shown);
    if (found.statted) {
      e.size = found.size;
      e.modified = found.modified;
    }
    entries_.push_back(std::move(e));
  }
  SortEntries();
  endResetModel();
}

const QString& FolderModel::Kind(const Entry& e) const {
  if (!e.kind) {
    // Qt's Japanese translations lack the folders' type ("Folder"); the
    // types of files come from the MIME database, by the name's extension.
    e.kind = e.folder ? QStringLiteral("ファイル フォルダー")
                      : QMimeDatabase().mimeTypeForFile(e.shown, QMimeDatabase::MatchExtension).comment();
  }
  return *e.kind;
}

int FolderModel::RowShownAs(const QString& shown) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].shown == shown) return static_cast<int>(i);
  return -1;
}

int FolderModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return reading_ ? 1 : static_cast<int>(entries_.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (reading_) {
    if (index.column() != kName) return {};
    if (role == Qt::DisplayRole) return QStringLiteral("読み込み中...");
    if (role == Qt::ForegroundRole) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    return {};
  }
  const Entry& e = At(index.row());
  if (role == Qt::DecorationRole && index.column() == kName)
    return QApplication::style()->standardIcon(e.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  if (role == Qt::TextAlignmentRole && index.column() == kSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kName:
      return e.shown;
    case kSize:
      // Whole units as the desktop's file lists show them ("226 KB").
      return e.folder ? QString() : Japanese().formattedDataSize(e.size, 0, QLocale::DataSizeTraditionalFormat);
    case kKind:
      return Kind(e);
    case kModified:
      return e.modified
                 ? Japanese().toString(QDateTime::fromSecsSinceEpoch(*e.modified), QStringLiteral("yyyy/MM/dd HH:mm"))
                 : QString();
    default:
      return {};
  }
}

QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return QtText("QFileSystemModel", "Name", "名前");
    case kSize:
      return QtText("QFileSystemModel", "Size", "サイズ");
    case kKind:
      return QtText("QFileSystemModel", "Type", "種類");
    case kModified:
      return QtText("QFileSystemModel", "Date Modified", "更新日時");
    default:
      return {};
  }
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const {
  // The reading line is no entry: it can be neither picked nor opened.
  if (reading_) return Qt::ItemNeverHasChildren;
  return QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
}

void FolderModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  SortEntries();
  emit layoutChanged();
}

void FolderModel::SortEntries() {
  const auto byName = [&](const Entry& a, const Entry& b) {
    const int c = a.key->compare(*b.key);
    return c != 0 ? c < 0 : a.name < b.name;
  };
  // By type: each entry's type is looked up once, and the few distinct
  // types are put in the collator's order once.
  if (sortColumn_ == kKind) {
    std::vector<QString> kinds;
    for (const Entry& e : entries_) kinds.push_back(Kind(e));
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&](const QString& a, const QString& b) { return collator_.compare(a, b) < 0; });
    // Types the collator holds equal share a place, as they compared equal.
    std::map<QString, int> place;
    for (size_t i = 0, at = 0; i < kinds.size(); ++i) {
      if (i > 0 && collator_.compare(kinds[i], kinds[i - 1]) != 0) at = i;
      place.emplace(kinds[i], static_cast<int>(at));
    }
    for (Entry& e : entries_) e.kindPlace = place[*e.kind];
  }
  std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
    // Folders come first, whichever way the column runs.
    if (a.folder != b.folder) return a.folder;
    const Entry& x = sortOrder_ == Qt::AscendingOrder ? a : b;
    const Entry& y = sortOrder_ == Qt::AscendingOrder ? b : a;
    switch (sortColumn_) {
      case kSize:
        if (x.size != y.size) return x.size < y.size;
        break;
      case kKind:
        if (x.kindPlace != y.kindPlace) return x.kindPlace < y.kindPlace;
        break;
      case kModified:
        if (x.modified != y.modified) return x.modified < y.modified;
        break;
      default:
        break;
    }
    return byName(x, y);
  });
}

// --- The dialog ---------------------------------------------------------------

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
  filters_->addItems(QtNameFilters(filterList_));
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
