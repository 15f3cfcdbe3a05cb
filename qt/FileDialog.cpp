#include "qt/FileDialog.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

std::string StartFolder() {
  std::string path;
  if (char* cwd = getcwd(nullptr, 0)) {
    path = cwd;
    std::free(cwd);
  } else if (const char* pwd = std::getenv("PWD")) {
    // The current folder has gone: the shell's note of where it was.
    path = pwd;
  }
  while (!path.empty() && path != "/" && !IsFolder(path)) path = Parent(path);
  if (path.empty() || !IsFolder(path)) {
    const char* home = std::getenv("HOME");
    path = home && *home ? home : "/";
  }
  return path;
}

// --- The model ----------------------------------------------------------------

void FolderModel::Read(const std::string& folder, const std::vector<std::string>& masks) {
  beginResetModel();
  folder_ = folder;
  entries_.clear();
  const QMimeDatabase types;
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto add = [&](const std::string& name, bool isFolder) {
    Entry e;
    e.name = name;
    e.shown = ShownName(name);
    e.folder = isFolder;
    struct stat st;
    if (dfd >= 0 && fstatat(dfd, name.c_str(), &st, 0) == 0) {
      e.size = st.st_size;
      e.modified = QDateTime::fromSecsSinceEpoch(st.st_mtime);
    }
    // Qt's Japanese translations lack the folders' type ("Folder"); the
    // types of files come from the MIME database, by the name's extension.
    e.kind = isFolder ? QStringLiteral("ファイル フォルダー")
                      : types.mimeTypeForFile(e.shown, QMimeDatabase::MatchExtension).comment();
    entries_.push_back(std::move(e));
  };
  for (const std::string& name : ListFolders(folder)) add(name, true);
  for (const std::string& name : ListPlainFiles(folder))
    if (std::any_of(masks.begin(), masks.end(), [&](const std::string& m) { return WildcardMatch(m, name); }))
      add(name, false);
  if (dfd >= 0) close(dfd);
  SortEntries();
  endResetModel();
}

int FolderModel::RowShownAs(const QString& shown) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].shown == shown) return static_cast<int>(i);
  return -1;
}

int FolderModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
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
      return e.kind;
    case kModified:
      return e.modified.isValid() ? Japanese().toString(e.modified, QStringLiteral("yyyy/MM/dd HH:mm")) : QString();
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

void FolderModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  SortEntries();
  emit layoutChanged();
}

void FolderModel::SortEntries() {
  QCollator collator(Japanese());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  const auto byName = [&](const Entry& a, const Entry& b) {
    const int c = collator.compare(a.shown, b.shown);
    return c != 0 ? c < 0 : a.name < b.name;
  };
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
        if (const int c = collator.compare(x.kind, y.kind); c != 0) return c < 0;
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

FileDialog::FileDialog(QWidget* owner, const FileDialogOptions& options, bool save, const std::string& folder)
    : QDialog(owner), filterList_(options.filters), save_(save), overwritePrompt_(save && options.overwritePrompt) {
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
  Show(folder);
  name_->setFocus(Qt::OtherFocusReason);
}

std::vector<std::string> FileDialog::Masks() const {
  const int i = filters_->currentIndex();
  if (i < 0 || i >= static_cast<int>(filterList_.size())) return {"*"};
  return SplitMasks(filterList_[static_cast<size_t>(i)].masks);
}

void FileDialog::Show(const std::string& folder) {
  model_.Read(folder, Masks());
  location_->setText(ShownName(folder));
  location_->setCursorPosition(0);
  picked_.clear();
  pickedShown_.clear();
  if (preview_) preview_->Clear();
}

void FileDialog::Up() {
  const std::string folder = model_.Folder();
  if (folder == "/") return;
  Show(Parent(folder));
}

void FileDialog::Picked(const QModelIndex& index) {
  if (preview_) {
    if (index.isValid() && !model_.At(index.row()).folder)
      preview_->ShowFile(JoinPath(model_.Folder(), model_.At(index.row()).name));
    else
      preview_->Clear();
  }
  if (!index.isValid()) return;
  const FolderModel::Entry& e = model_.At(index.row());
  // As Qt's dialog does: a file picked in the list goes into the name box.
  if (e.folder) return;
  picked_ = e.name;
  pickedShown_ = e.shown;
  name_->setText(e.shown);
}

void FileDialog::Activated(const QModelIndex& index) {
  if (!index.isValid()) return;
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

bool FileDialog::MayReplace(const std::string& path) {
  struct stat st;
  if (!overwritePrompt_ || lstat(path.c_str(), &st) != 0) return true;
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
  if (isFolder || (text.indexOf(QLatin1Char('*')) < 0 && text.indexOf(QLatin1Char('?')) < 0 && IsFolder(path))) {
    Show(path);
    name_->clear();
    return;
  }
  if (save_ && !MayReplace(path)) return;
  chosen_ = path;
  QDialog::accept();
}

}  // namespace mivrel::qt
