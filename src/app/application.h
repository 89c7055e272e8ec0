// src/app: the Qt windows of the viewer (splash, main window, browsers,
// export and mail), their artwork, the RTF reader and writer (rtf/) and the
// update (update/, free of widgets). Uses the engines and the platform.
//
// Start-up of the viewer: single instance, services, the main window with
// its tables, then the splash window as the application's main form.
#pragma once

class QApplication;
class QWidget;

namespace gl::app {

// The application title, also the marker of a running instance.
inline constexpr char kApplicationTitle[] = "Gamelore 12.2023";

// Brings a window of this instance to the user: restores it when minimised,
// otherwise raises it to the top.
void BringToFront(QWidget& window);

// The viewer's application-wide settings: name, theme and window icon. No
// application display name is set: Qt would append it to every window title
// on X11 ("Gamelore — Gamelore 12.2023"), and the titles are the windows'
// captions as they stand.
void SetUpApplication(QApplication& app);

// Runs the program; the process exit code.
int RunGamelore(int argc, char** argv);

}  // namespace gl::app
