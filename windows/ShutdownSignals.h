// The system's request to end the program (SIGTERM at shutdown or logout,
// SIGHUP, SIGINT from the terminal that started it) closes `window` as a
// close by hand would, so the close sequence still runs and the thread
// files are deleted.
#pragma once

class QWidget;

namespace forumwright {

// Installs the handlers; `window` must outlive the event loop.
void CloseOnShutdownSignals(QWidget& window);

}  // namespace forumwright
