// Placeholder until the Qt shell lands; replaced by it.
#include "platform/qt/QtApplication.h"

#include <QApplication>

namespace mivrel::qt {
int RunApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}
}  // namespace mivrel::qt
