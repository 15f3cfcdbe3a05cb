#pragma once

namespace mivrel::qt {

// Initialises the application, sets its title, creates the main window
// (FormCreate), runs the message loop, destroys the window (FormDestroy).
int RunApplication(int argc, char** argv);

}  // namespace mivrel::qt
