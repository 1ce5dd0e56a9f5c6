// Forumwright: a forum client that talks to UVO Console through text files.
// It takes no arguments; the environment alone decides where files are.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "windows/Reader.h"
#include "windows/ShutdownSignals.h"

namespace {

constexpr int kNoDisplay = 3;

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char* argv[]) {
    // Without a display Qt would abort with a page of plugin errors.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fputs(
            "forumwright: no display; run it under X11 or Wayland, or without a screen "
            "with: xvfb-run ./build/program/forumwright\n",
            stderr);
        return kNoDisplay;
    }
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);
    forumwright::Reader reader;
    forumwright::CloseOnShutdownSignals(reader);
    reader.show();
    return application.exec();
}
