// Program entry: the application, its title, the main window, the loop.
#include "qt/QtApplication.h"

int main(int argc, char** argv) { return mivrel::qt::RunApplication(argc, argv); }
