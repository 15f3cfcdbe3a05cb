#pragma once

#include <string>

class QIcon;

namespace mivrel::qt {

// Initialises the application, sets its title, creates the main window
// (FormCreate), runs the message loop, destroys the window (FormDestroy).
int RunApplication(int argc, char** argv);

// Points Qt's settings files where none can be read or written (the file
// dialog's history would otherwise outlive the run). Called before the
// application is created.
void KeepNoSettings();

// Runs through X11 (XWayland) in a Wayland desktop that offers it, unless
// QT_QPA_PLATFORM names a platform. Called before the application is created.
void ChoosePlatform();

// The one line the viewer prints, from the environment, when no display can
// be opened.
std::string NoDisplayMessage();

// The program's own icon, in every size it is drawn at.
QIcon ApplicationIcon();

}  // namespace mivrel::qt
