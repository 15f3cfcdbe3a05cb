#include "qt/NameFilters.h"

#include "qt/QtConvert.h"

namespace mivrel::qt {

QStringList QtNameFilters(const std::vector<FileFilter>& filters) {
  QStringList out;
  for (const FileFilter& f : filters) {
    QString masks = Q(f.masks);
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString description = Q(f.description);
    // A description that already ends in its own masks ("ビットマップ (*.bmp)")
    // is shown as it is; Qt reads the masks from the last parentheses.
    if (description.endsWith(QLatin1Char('(') + masks + QLatin1Char(')')))
      out << description;
    else
      out << description + QStringLiteral(" (") + masks + QLatin1Char(')');
  }
  return out;
}

}  // namespace mivrel::qt
