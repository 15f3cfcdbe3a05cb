// What the file dialogs' list shows: Qt's file system model with the sizes,
// dates and folders' type in Japanese.
#pragma once

#include <QByteArray>
#include <QIdentityProxyModel>
#include <QString>

namespace mivrel::qt {

class FileListModel : public QIdentityProxyModel {
  Q_OBJECT
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override;

  // The bytes of the file a chosen path names. Qt lists no file whose name
  // is not UTF-8, but the program shows such a name converted (DisplayText):
  // with `matchShown`, a path to no file whose name reads like one of them
  // (typed as the status bar shows it) stands for that file. Only for
  // opening, never for saving, where it would write over a file that the
  // user did not name.
  static QByteArray NativePath(const QString& path, bool matchShown);
};

}  // namespace mivrel::qt
