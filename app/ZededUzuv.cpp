// Program entry: the allocator's policy, then the application, its title,
// the main window, the loop.
#include "base/MemoryPolicy.h"
#include "qt/QtApplication.h"

int main(int argc, char** argv) {
  // Before any thread: freed decode buffers go back to the system.
  mivrel::BoundAllocatorAtStart();
  return mivrel::qt::RunApplication(argc, argv);
}
