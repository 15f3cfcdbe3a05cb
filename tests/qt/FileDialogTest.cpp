// The file dialogs: their titles, filters and names whatever their bytes, and
// their reads and look-ups beside the GUI thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "base/TextEncoding.h"
#include "base/ThreadPool.h"
#include "io/DirSearch.h"
#include "qt/FileDialog.h"
#include "qt/MainWindow.h"
#include "qt/QtToolkit.h"
#include "support/TestSupport.h"

namespace mivrel::qt {
namespace {

TEST(QtToolkitFileDialogs, TitleFiltersModeAndATypedNameThatNeedNotExist) {
  test::TempDir dir;
  struct Case {
    bool save;
    bool overwritePrompt;
    std::string title, filter;
    QStringList shown;
  };
  const std::vector<Case> cases = {
      {false, false, "画像ディレクトリの指定", "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp", {"画像ﾌｧｲﾙ"}},
      {false, false, "画像ディレクトリの指定", "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp;*.jmr;*.bmr", {"画像ﾌｧｲﾙ"}},
      {false, false, "スライドリストの指定", "ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ|*.slt", {"ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ"}},
      {true, true, "Mivrelスライドショー\u3000画像の保存",
       "ビットマップ (*.bmp)|*.bmp|JPEG イメージファイル (*.jpg)|*.jpg",
       {"ビットマップ (*.bmp)", "JPEG イメージファイル (*.jpg)"}},
      {true, false, "保存", "JPEG|*.jpg", {"JPEG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + (c.save ? " save" : " open"));
    Shell s;
    FileDialogOptions options;
    options.title = c.title;
    options.filters = ParseFilter(c.filter);
    options.overwritePrompt = c.overwritePrompt;
    const std::string typed = dir.File("まだない名前");
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->parentWidget(), &s.window);
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
      QStringList shown;
      for (int i = 0; i < d->Filters()->count(); ++i) shown << d->Filters()->itemText(i);
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(d->Filters()->currentIndex(), 0);
      EXPECT_EQ(d->Saving(), c.save);
      EXPECT_TRUE(d->isSizeGripEnabled());
      EXPECT_TRUE(d->isModal());
      EXPECT_EQ(d->focusWidget(), d->NameEdit()) << "typing goes to the name at once";
      d->NameEdit()->setText(Utf8(typed));
      d->accept();
      Settle(d);
    });
    const auto chosen = c.save ? s.ui.SaveFileDialog(options) : s.ui.OpenFileDialog(options);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, typed);

    WhenModalOpens([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE((c.save ? s.ui.SaveFileDialog(options) : s.ui.OpenFileDialog(options)).has_value());
  }
}

TEST(QtToolkitFileDialogs, TheOverwriteQuestionAsksOnceWithTheWholeTitleAndNoButtonIcons) {
  test::TempDir dir;
  test::CwdGuard cwd;
  dir.Write("old.bmp", test::MakeFlatBmp24(2, 2, 0));
  std::filesystem::current_path(dir.Path());
  Shell s;
  s.window.show();
  FileDialogOptions options;
  options.title = "Mivrelスライドショー\u3000画像の保存";
  options.filters = ParseFilter("ビットマップ (*.bmp)|*.bmp");
  options.overwritePrompt = true;
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep");
    int asked = 0;
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      d->NameEdit()->setText(QStringLiteral("old.bmp"));
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++asked;
        EXPECT_EQ(box->windowTitle().toStdString(), options.title);
        EXPECT_TRUE(box->text().contains(QStringLiteral("old.bmp")));
        EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 100)
            << "room for the whole title";
        for (QAbstractButton* b : box->buttons()) EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == (replace ? QStringLiteral("はい") : QStringLiteral("いいえ"))) b->click();
      });
      d->accept();
      Settle(d);
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(d->isVisible(), !replace) << "a No keeps the dialog open";
    });
    const auto chosen = s.ui.SaveFileDialog(options);
    EXPECT_EQ(chosen.has_value(), replace);
    if (chosen) {
      EXPECT_EQ(*chosen, dir.File("old.bmp"));
    }
  }
  s.window.close();
}

TEST(QtToolkitFileDialogs, EveryNameIsListedShownAsTheShowShowsItAndOpenedByItsBytes) {
  test::TempDir dir;
  test::CwdGuard cwd;
  const std::string sjis = "\x82\xA0.bmp";       // あ.bmp in CP932
  const std::string invalid = "caf\xE9\xFF.bmp";  // neither UTF-8 nor CP932
  const std::string newline = "two\nrows.bmp";
  const std::string control = "bell\a.bmp";
  const std::string folder = "\x97\xB7\x8D\x73";  // 旅行 in CP932
  const std::string inside = "\x8E\xCA\x90\x5E.jpg";  // 写真.jpg in CP932
  dir.Write(sjis, test::MakeFlatBmp24(4, 3, 0xFF0000));
  dir.Write(invalid, test::MakeFlatBmp24(2, 2, 0x00FF00));
  dir.Write(newline, test::MakeFlatBmp24(2, 2, 0x0000FF));
  dir.Write(control, test::MakeFlatBmp24(2, 2, 0x0000FF));
  dir.Write("b.bmp", test::MakeFlatBmp24(40, 30, 0x00FF00));
  dir.Write("skip.txt", std::string("text"));
  dir.Write(".hidden.bmp", test::MakeFlatBmp24(2, 2, 0));
  std::filesystem::create_directory(dir.File(folder));
  std::filesystem::create_directory(dir.File("日本"));
  test::WriteFile(dir.File(folder) + "/" + inside, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  std::filesystem::current_path(dir.Path());
  Shell s;
  s.window.show();
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  options.filters = ParseFilter("画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp");

  const QString shownSjis = QStringLiteral("あ.bmp");
  const QString shownInvalid = QString::fromStdString(DisplayText(invalid));
  const QString shownNewline = QStringLiteral("two\u21B5rows.bmp");
  const QString shownControl = QStringLiteral("bell\\x07.bmp");
  EXPECT_EQ(shownInvalid, QStringLiteral("caf\\xe9\\xff.bmp"));

  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    Settle(d);
    EXPECT_EQ(d->Model().Folder(), dir.Path()) << "the folder now listed";
    QAbstractItemModel* model = d->List()->model();
    std::vector<QString> names;
    for (int row = 0; row < model->rowCount(); ++row) names.push_back(model->index(row, 0).data().toString());
    // Folders first, then the files that match, every one on a row of its
    // own whatever its bytes; nothing hidden, nothing of another type.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("日本"), QStringLiteral("旅行"), QStringLiteral("b.bmp"),
                                           shownControl, shownInvalid, shownNewline, shownSjis}));
    for (const QString& n : names) {
      EXPECT_FALSE(n.contains(QChar(0xFFFD))) << n.toStdString();
      EXPECT_FALSE(n.contains(QLatin1Char('\n'))) << n.toStdString();
    }
    // Today's columns: sizes, the folders' type and dates in Japanese forms.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名前"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QString());
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("ファイル フォルダー"));
    const int b = RowShownAs(d, QStringLiteral("b.bmp"));
    EXPECT_EQ(model->index(b, 1).data().toString(), QStringLiteral("4 KB"));
    const QString date = model->index(b, 3).data().toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}$")).match(date).hasMatch())
        << date.toStdString();
    for (int column = 1; column < 4; ++column)
      EXPECT_EQ(d->List()->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    // Sorted by size, largest first: folders stay on top.
    d->List()->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("b.bmp"));
    d->List()->sortByColumn(0, Qt::AscendingOrder);

    // Into the CP932 folder with the keyboard, and a file picked there.
    d->List()->setFocus();
    d->List()->setCurrentIndex(model->index(RowShownAs(d, QStringLiteral("旅行")), 0));
    SendKey(d->List(), Qt::Key_Return, QStringLiteral("\r"));
    Settle(d);
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(d->Model().Folder(), dir.File(folder));
    EXPECT_EQ(d->Location()->text().toStdString(), dir.Path() + "/旅行");
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("写真.jpg"));
    d->List()->setCurrentIndex(model->index(0, 0));
    EXPECT_EQ(d->NameEdit()->text(), QStringLiteral("写真.jpg"));
    d->accept();
    Settle(d);
  });
  auto chosen = s.ui.OpenFileDialog(options);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir.File(folder) + "/" + inside) << "the folder's and the file's own bytes";

  // Each odd name, picked from the list or typed as shown, opens by its bytes.
  for (const auto& [bytes, shown] : {std::pair{sjis, shownSjis}, {invalid, shownInvalid}, {newline, shownNewline},
                                     {control, shownControl}}) {
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(shown.toStdString() + (typed ? " typed" : " picked"));
      WhenModalOpens([&](QWidget* w) {
        auto* d = qobject_cast<FileDialog*>(w);
        ASSERT_NE(d, nullptr);
        Settle(d);
        if (typed) {
          d->NameEdit()->setText(shown);
        } else {
          d->List()->setCurrentIndex(d->List()->model()->index(RowShownAs(d, shown), 0));
          EXPECT_EQ(d->NameEdit()->text(), shown);
        }
        d->accept();
        Settle(d);
      });
      chosen = s.ui.OpenFileDialog(options);
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(*chosen, dir.File(bytes));
    }
  }

  // The save dialog lists the same names; one picked there is written by
  // its bytes, while a name typed as shown makes a file of its own and
  // never writes over the CP932 one.
  FileDialogOptions save;
  save.title = "Mivrelスライドショー\u3000画像の保存";
  save.filters = ParseFilter("ビットマップ (*.bmp)|*.bmp");
  for (const bool typed : {false, true}) {
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      Settle(d);
      EXPECT_GE(d->Model().RowShownAs(shownInvalid), 0);
      EXPECT_GE(d->Model().RowShownAs(QStringLiteral("旅行")), 0);
      if (typed) {
        d->NameEdit()->setText(shownSjis);
      } else {
        d->List()->setCurrentIndex(d->List()->model()->index(RowShownAs(d, shownSjis), 0));
      }
      d->accept();
      Settle(d);
    });
    const auto saved = s.ui.SaveFileDialog(save);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, typed ? dir.Path() + "/あ.bmp" : dir.File(sjis));
  }
  // A typed folder is entered; ".." and Backspace go up.
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    Settle(d);
    d->NameEdit()->setText(QStringLiteral("日本"));
    d->accept();
    Settle(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->Model().Folder(), dir.File("日本"));
    d->NameEdit()->setText(QStringLiteral(".."));
    d->accept();
    Settle(d);
    EXPECT_EQ(d->Model().Folder(), dir.Path());
    d->List()->setFocus();
    SendKey(d->List(), Qt::Key_Backspace);
    Settle(d);
    EXPECT_EQ(d->Model().Folder(), std::filesystem::path(dir.Path()).parent_path().string());
  });
  EXPECT_FALSE(s.ui.SaveFileDialog(save).has_value());
  s.window.close();
}

TEST(QtToolkitFileDialogs, AFolderThatHasGoneStartsTheDialogInOneThatIsThere) {
  test::CwdGuard cwd;
  std::string gone;
  {
    test::TempDir dir;
    gone = dir.Path();
    std::filesystem::current_path(dir.Path());
  }
  Shell s;
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    Settle(d);
    EXPECT_TRUE(std::filesystem::is_directory(d->Model().Folder())) << d->Model().Folder();
    EXPECT_NE(d->Model().Folder(), gone);
  });
  s.ui.OpenFileDialog(FileDialogOptions{});
}

FolderEntry File(const std::string& name) { return FolderEntry{name, false, 10, 1700000000, true}; }
FolderEntry Folder(const std::string& name) { return FolderEntry{name, true, 0, 1700000000, true}; }

// A disk for the dialog's reads: each folder lists the names given, those
// the masks take, and a read of a folder (with given masks) that is held
// waits until released, as on storage that hangs. Shared with the workers,
// it outlives any dialog.
struct HeldDisk {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<FolderEntry>> folders;
  std::set<std::string> held;  // Key(folder, masks)
  int started = 0;
  int ended = 0;
  std::vector<std::string> read;  // the folders read, in the order they ended
  std::map<std::string, FileDialog::PathLook> looks;  // what OK's look-ups find; nothing elsewhere
  int looked = 0;

  static std::string Key(const std::string& folder, const std::vector<std::string>& masks) {
    std::string key = folder;
    for (const std::string& m : masks) key += "|" + m;
    return key;
  }
  void Hold(const std::string& key) {
    std::lock_guard lock(mutex);
    held.insert(key);
  }
  void Release(const std::string& key) {
    std::lock_guard lock(mutex);
    held.erase(key);
    changed.notify_all();
  }
  int Started() {
    std::lock_guard lock(mutex);
    return started;
  }
  int Ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
  int Looked() {
    std::lock_guard lock(mutex);
    return looked;
  }
  static FileDialog::FolderReader Reader(const std::shared_ptr<HeldDisk>& disk) {
    return [disk](const std::string& folder, const std::vector<std::string>& masks, const std::atomic<bool>*) {
      std::unique_lock lock(disk->mutex);
      ++disk->started;
      disk->changed.notify_all();
      disk->changed.wait(lock, [&] { return !disk->held.count(Key(folder, masks)); });
      std::vector<FolderEntry> out;
      for (const FolderEntry& e : disk->folders[folder])
        if (e.folder ||
            std::any_of(masks.begin(), masks.end(), [&](const std::string& m) { return WildcardMatch(m, e.name); }))
          out.push_back(e);
      ++disk->ended;
      disk->read.push_back(folder);
      disk->changed.notify_all();
      return out;
    };
  }
};

// The look-up of a path held as "look " + path waits in the same way.
FileDialog::PathLooker HeldLooker(const std::shared_ptr<HeldDisk>& disk) {
  return [disk](const std::string& path) {
    std::unique_lock lock(disk->mutex);
    disk->changed.wait(lock, [&] { return !disk->held.count("look " + path); });
    ++disk->looked;
    disk->changed.notify_all();
    return disk->looks[path];
  };
}

std::vector<std::string> ListedNames(FileDialog& d) {
  std::vector<std::string> names;
  for (int row = 0; row < d.Model().rowCount(); ++row) names.push_back(d.Model().At(row).name);
  return names;
}

FileDialogOptions PictureFilters() {
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  options.filters = ParseFilter("JPEG|*.jpg|ビットマップ|*.bmp");
  return options;
}

TEST(QtFileDialogReads, AListingThatArrivesLateLandsAndTheReadingLineCannotBePicked) {
  WithApp app;
  auto disk = std::make_shared<HeldDisk>();
  disk->folders["/photos"] = {File("b.jpg"), Folder("trip"), File("a.jpg"), File("skip.bmp")};
  disk->Hold(HeldDisk::Key("/photos", {"*.jpg"}));
  FileDialog d(nullptr, PictureFilters(), false, "/photos", HeldDisk::Reader(disk));
  d.show();
  ASSERT_TRUE(d.Reading());
  EXPECT_EQ(d.Model().Folder(), "/photos");
  EXPECT_EQ(d.Location()->text(), QStringLiteral("/photos"));
  ASSERT_EQ(d.List()->model()->rowCount(), 1);
  const QModelIndex line = d.List()->model()->index(0, 0);
  EXPECT_EQ(line.data().toString(), QStringLiteral("読み込み中..."));
  EXPECT_FALSE(line.flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  EXPECT_EQ(d.List()->viewport()->cursor().shape(), Qt::BusyCursor);
  // Neither a click on the line nor Return on it does anything.
  d.List()->setCurrentIndex(line);
  emit d.List()->activated(line);
  EXPECT_TRUE(d.NameEdit()->text().isEmpty());
  EXPECT_TRUE(d.isVisible());

  disk->Release(HeldDisk::Key("/photos", {"*.jpg"}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !d.Reading(); }));
  // Sorted as ever: folders first, then by name; the mask holds.
  EXPECT_EQ(ListedNames(d), (std::vector<std::string>{"trip", "a.jpg", "b.jpg"}));
  EXPECT_EQ(d.List()->model()->index(1, 1).data().toString(), QStringLiteral("10 バイト"));
  EXPECT_NE(d.List()->viewport()->cursor().shape(), Qt::BusyCursor);
}

TEST(QtFileDialogReads, TheFolderTheUserWentToLastWinsWhicheverReadEndsFirst) {
  WithApp app;
  // Each way of going elsewhere while the first folder's read hangs; each
  // gives the folder the user ends in.
  struct Case {
    const char* how;
    std::function<std::string(FileDialog&, const test::TempDir&)> leave;
    std::string masks;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"Show",
       [](FileDialog& d, const test::TempDir&) {
         d.Show("/b");
         return std::string("/b");
       },
       "*.jpg",
       {"new.jpg"}},
      // A typed name is looked at on the real disk: there it is a folder.
      {"a typed folder",
       [](FileDialog& d, const test::TempDir& real) {
         d.NameEdit()->setText(Utf8(real.Path()));
         d.accept();
         // Its look-up lands within the frame, or later on a loaded machine.
         ProcessEventsUntil([&] { return d.Model().Folder() == real.Path(); });
         return real.Path();
       },
       "*.jpg",
       {"new.jpg"}},
      {"up",
       [](FileDialog& d, const test::TempDir&) {
         d.findChild<QToolButton*>(QStringLiteral("toParent"))->click();
         return std::string("/");
       },
       "*.jpg",
       {"a", "b"}},
      {"another filter",
       [](FileDialog& d, const test::TempDir&) {
         d.Filters()->setCurrentIndex(1);
         return std::string("/a");
       },
       "*.bmp",
       {"old.bmp"}},
  };
  for (const Case& c : cases) {
    for (const bool olderEndsFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.how) + (olderEndsFirst ? ", older read ends first" : ", newer read ends first"));
      auto disk = std::make_shared<HeldDisk>();
      test::TempDir real;
      disk->folders["/a"] = {File("old.jpg"), File("old.bmp")};
      disk->folders["/b"] = disk->folders[real.Path()] = {File("new.jpg")};
      disk->folders["/"] = {Folder("a"), Folder("b")};
      const std::string older = HeldDisk::Key("/a", {"*.jpg"});
      disk->Hold(older);
      for (const std::string& f : {std::string("/b"), real.Path(), std::string("/"), std::string("/a")})
        disk->Hold(HeldDisk::Key(f, {c.masks}));
      FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk));
      ASSERT_TRUE(d.Reading());
      // Under way on a worker before the user leaves it, however loaded the
      // machine: a read left before that never starts.
      ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Started() == 1; }));
      const std::string target = c.leave(d, real);
      const std::string newer = HeldDisk::Key(target, {c.masks});
      EXPECT_TRUE(d.Reading());
      EXPECT_EQ(d.Model().Folder(), target);
      EXPECT_EQ(d.Location()->text().toStdString(), target);
      if (olderEndsFirst) {
        disk->Release(older);
        ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Ended() == 1; }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(d.Reading()) << "the older folder's listing never lands";
        disk->Release(newer);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !d.Reading(); }));
      } else {
        disk->Release(newer);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !d.Reading(); }));
        disk->Release(older);
        ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Ended() == 2; }));
        // The event loop's chances to land it wrongly.
        for (int i = 0; i < 5; ++i) {
          QApplication::processEvents(QEventLoop::AllEvents, 20);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      EXPECT_FALSE(d.Reading());
      EXPECT_EQ(d.Model().Folder(), target);
      EXPECT_EQ(ListedNames(d), c.wanted);
    }
  }
}

TEST(QtFileDialogReads, EveryColumnSortsBothWaysWithFoldersFirst) {
  WithApp app;
  const auto at = [](const std::string& name, bool folder, int64_t size, std::optional<int64_t> time) {
    return FolderEntry{name, folder, size, time.value_or(0), time.has_value()};
  };
  const std::vector<FolderEntry> listing = {
      at("b", true, 0, 50),       at("A10", true, 0, 50),      at("a9", true, 0, 50),       at("x.jpg", false, 30, 300),
      at("y.bmp", false, 10, {}), at("z.txt", false, 20, 100), at("w.jpg", false, 20, 200),
  };
  struct Case {
    FolderModel::Column column;
    Qt::SortOrder order;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // Numbers in names by their value, letters whatever their case.
      {FolderModel::kName, Qt::AscendingOrder, {"a9", "A10", "b", "w.jpg", "x.jpg", "y.bmp", "z.txt"}},
      {FolderModel::kName, Qt::DescendingOrder, {"b", "A10", "a9", "z.txt", "y.bmp", "x.jpg", "w.jpg"}},
      // Ties go by name, the way the column runs.
      {FolderModel::kSize, Qt::AscendingOrder, {"a9", "A10", "b", "y.bmp", "w.jpg", "z.txt", "x.jpg"}},
      {FolderModel::kSize, Qt::DescendingOrder, {"b", "A10", "a9", "x.jpg", "z.txt", "w.jpg", "y.bmp"}},
      // A time not known comes first.
      {FolderModel::kModified, Qt::AscendingOrder, {"a9", "A10", "b", "y.bmp", "z.txt", "w.jpg", "x.jpg"}},
      {FolderModel::kModified, Qt::DescendingOrder, {"b", "A10", "a9", "x.jpg", "w.jpg", "z.txt", "y.bmp"}},
  };
  FolderModel model;
  model.Show("/f", listing);
  const auto names = [&] {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.At(row).name);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
    model.sort(c.column, c.order);
    EXPECT_EQ(names(), c.names);
  }
  // By type: folders first, then the files in the collator's order of the
  // type column as shown, ties by name.
  QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    model.sort(FolderModel::kKind, order);
    const std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), listing.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
              (order == Qt::AscendingOrder ? std::vector<std::string>{"a9", "A10", "b"}
                                           : std::vector<std::string>{"b", "A10", "a9"}));
    for (int row = 4; row < model.rowCount(); ++row) {
      const QString before = model.index(row - 1, FolderModel::kKind).data().toString();
      const QString here = model.index(row, FolderModel::kKind).data().toString();
      ASSERT_FALSE(here.isEmpty());
      int c = collator.compare(before, here);
      if (c == 0) c = model.At(row - 1).name < model.At(row).name ? -1 : 1;
      EXPECT_EQ(c < 0, order == Qt::AscendingOrder) << got[row - 1] << " then " << got[row];
    }
  }
  // The other columns as the list shows them.
  model.sort(FolderModel::kName, Qt::AscendingOrder);
  EXPECT_EQ(model.index(3, FolderModel::kName).data().toString(), QStringLiteral("w.jpg"));
  EXPECT_EQ(model.index(3, FolderModel::kSize).data().toString(), QStringLiteral("20 バイト"));
  EXPECT_EQ(model.index(5, FolderModel::kModified).data().toString(), QString()) << "no time known";
}

TEST(QtFileDialogReads, AReadLeftBeforeAWorkerTookItUpNeverLooksAtTheDisk) {
  WithApp app;
  auto disk = std::make_shared<HeldDisk>();
  disk->folders["/a"] = {File("a.jpg")};
  disk->folders["/b"] = {File("b.jpg")};
  // Every worker of the pool busy, as when earlier reads hang.
  auto pool = std::make_shared<HeldDisk>();
  pool->Hold("busy");
  std::vector<std::shared_ptr<BackgroundTask>> busy;
  for (unsigned i = 0; i < ThreadPool::Shared().Workers(); ++i)
    busy.push_back(ThreadPool::Shared().Submit(
        [pool] {
          std::unique_lock lock(pool->mutex);
          pool->changed.wait(lock, [&] { return !pool->held.count("busy"); });
        },
        MakeCancelToken()));
  FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk));
  ASSERT_TRUE(d.Reading());
  d.Show("/b");
  pool->Release("busy");
  for (const auto& task : busy) task->Wait();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !d.Reading(); }));
  EXPECT_EQ(ListedNames(d), std::vector<std::string>{"b.jpg"});
  std::lock_guard lock(disk->mutex);
  EXPECT_EQ(disk->read, std::vector<std::string>{"/b"}) << "the left folder was never read";
}

TEST(QtFileDialogReads, OkLooksAtATypedNameBesideTheGuiAndDropsTheAnswerWhenTheUserMovesOn) {
  WithApp app;
  struct Case {
    const char* how;
    std::string typed;
    std::function<void(FileDialog&)> meanwhile;
    std::string folder;                 // where the dialog ends
    std::optional<std::string> chosen;  // what it answers, if it does
  };
  const auto nothing = [](FileDialog&) {};
  const std::vector<Case> cases = {
      {"a folder", "/a/trip", nothing, "/a/trip", std::nullopt},
      {"a file", "/a/new.jpg", nothing, "/a", "/a/new.jpg"},
      {"typed on meanwhile", "/a/trip", [](FileDialog& d) { d.NameEdit()->setText(QStringLiteral("/a/tri")); }, "/a",
       std::nullopt},
      {"went up meanwhile", "/a/trip",
       [](FileDialog& d) { d.findChild<QToolButton*>(QStringLiteral("toParent"))->click(); }, "/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto disk = std::make_shared<HeldDisk>();
    disk->folders["/a"] = {Folder("trip")};
    disk->folders["/a/trip"] = {File("in.jpg")};
    disk->folders["/"] = {Folder("a")};
    disk->looks["/a/trip"] = {true, true};
    disk->Hold("look " + c.typed);
    FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk), HeldLooker(disk));
    d.show();
    Settle(&d);
    ASSERT_FALSE(d.Reading());
    d.NameEdit()->setText(Utf8(c.typed));
    d.accept();
    // The look-up hangs: the dialog waits, still open, and takes input.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Model().Folder(), "/a");
    EXPECT_EQ(d.cursor().shape(), Qt::BusyCursor);
    c.meanwhile(d);
    disk->Release("look " + c.typed);
    ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Looked() == 1 && d.cursor().shape() != Qt::BusyCursor; }));
    QApplication::processEvents();
    EXPECT_EQ(d.Model().Folder(), c.folder);
    EXPECT_FALSE(d.Reading());
    EXPECT_EQ(d.result() == QDialog::Accepted, c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(d.Chosen(), *c.chosen);
    }
  }
}

TEST(QtFileDialogReads, CancelEscOrTheCloseBoxEndTheDialogAtOnceWhileAReadHangs) {
  WithApp app;
  const std::vector<std::pair<const char*, std::function<void(FileDialog&)>>> closes = {
      {"Esc", [](FileDialog& d) { SendKey(&d, Qt::Key_Escape); }},
      {"Cancel", [](FileDialog& d) { d.findChild<QPushButton*>(QStringLiteral("reject"))->click(); }},
      {"the close box", [](FileDialog& d) { d.close(); }},
  };
  for (const auto& [how, close] : closes) {
    SCOPED_TRACE(how);
    auto disk = std::make_shared<HeldDisk>();
    disk->folders["/hung"] = {File("a.jpg")};
    disk->Hold(HeldDisk::Key("/hung", {"*.jpg"}));
    {
      FileDialog d(nullptr, PictureFilters(), false, "/hung", HeldDisk::Reader(disk));
      ASSERT_TRUE(d.Reading());
      ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Started() == 1; })) << "hanging on a worker";
      QTimer::singleShot(0, &d, [&d, close = close] { close(d); });
      // The dialog's own loop ends while the read still hangs.
      EXPECT_EQ(d.exec(), QDialog::Rejected);
      EXPECT_EQ(disk->Ended(), 0);
    }
    // The abandoned read ends after the dialog has gone and touches nothing
    // of it (ASan and TSan watch this).
    disk->Release(HeldDisk::Key("/hung", {"*.jpg"}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return disk->Ended() == 1; }));
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace mivrel::qt
