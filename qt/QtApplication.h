#pragma once

class QIcon;

namespace mivrel::qt {

// Initialises the application, sets its title, creates the main window
// (FormCreate), runs the message loop, destroys the window (FormDestroy).
int RunApplication(int argc, char** argv);

// Points Qt's settings files where none can be read or written (the file
// dialog's history would otherwise outlive the run). Called before the
// application is created.
void KeepNoSettings();

// The program's own icon, in every size it is drawn at.
QIcon ApplicationIcon();

}  // namespace mivrel::qt
