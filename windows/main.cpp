// Forumwright: a forum client that talks to UVO Console through text files.
// Its arguments configure nothing; the environment alone decides where
// files are.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

#include "forum/ClearThreadFiles.h"
#include "storage/Declarations.h"
#include "storage/FileLock.h"
#include "windows/Reader.h"
#include "windows/ShutdownSignals.h"
#include "windows/Startup.h"

int main(int argc, char* argv[]) {
    using namespace forumwright;
    Result<Request> request = ParseRequest({argv + 1, argv + argc});
    if (!request.ok()) {
        std::fprintf(stderr, "forumwright: %s\n%s", request.status().cause().c_str(), kUsageLine);
        return kExitUsage;
    }
    switch (*request) {
        case Request::Help:
            std::fputs(kHelpText, stdout);
            return kExitDone;
        case Request::Version:
            std::fputs(kVersionLine, stdout);
            return kExitDone;
        case Request::Run:
            break;
    }
    if (!DisplayNamed()) {
        std::fputs(
            "forumwright: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a "
            "desktop session, or from another machine with ssh -X\n",
            stderr);
        return kExitNoDisplay;
    }
    std::setlocale(LC_ALL, "");
    PreferX();
    HoldStartupMessages();
    QApplication application(argc, argv);
    ReleaseStartupMessages();
    Declarations places = ResolveDeclarations();
    std::optional<OpenFile> folderLock = TakeProgramFolder(places.ProgramDir);
    if (!folderLock) return kExitFolderInUse;
    // Thread files of an earlier run that ended without its exit deletion (a
    // crash, a power cut): a new thread would show their entries ahead of
    // its own. Only this copy uses the folder now, so every one is stale.
    if (*folderLock) RemoveThreadFiles(places.ProgramDir);
    // Held while this copy runs, so that whoever started the relay can tell
    // when the last copy that uses this WorkDir has ended (run.sh does).
    OpenFile queueInUse = LockFolder(places.WorkDir, LOCK_SH);
    Reader reader;
    CloseOnShutdownSignals(reader);
    reader.show();
    return application.exec();
}
