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

// Where no session bus is named, names one that cannot be reached, so that
// D-Bus starts none for the viewer (with dbus-x11 installed it would launch
// a bus daemon that outlives the run and write under ~/.dbus). A bus that
// is named, or the user's bus in XDG_RUNTIME_DIR, is left to be used
// (accessibility goes through it). Called before the application is created.
void StartNoSessionBus();

// The one line the viewer prints, from the environment, when no display can
// be opened.
std::string NoDisplayMessage();

// The program's own icon, in every size it is drawn at.
QIcon ApplicationIcon();

}  // namespace mivrel::qt
