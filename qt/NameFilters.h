#pragma once

#include <QStringList>

#include <vector>

#include "components/Toolkit.h"

namespace mivrel::qt {

// The file dialog's filter list in Qt's form: "desc (*.a *.b)".
QStringList QtNameFilters(const std::vector<FileFilter>& filters);

}  // namespace mivrel::qt
