/*
 * Settles start-up before any window exists. Arguments are parsed with QCommandLineParser alone,
 * the environment is checked for a display and steered toward X, and Qt's messages are held by a
 * handler installed before QApplication and replayed after it. A fatal message while they are held
 * ends the program with one line and kExitNoDisplay. TakeProgramFolder then takes the folder's
 * lock, or reports the copy that holds it.
 */
#include "windows/Startup.h"

#include <QCommandLineParser>
#include <QMessageBox>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "storage/FileLock.h"

namespace forumwright {
namespace {

// QMessageLogContext cannot be copied; its strings are static in Qt.
struct HeldMessage {
    // The context's pointers are copied as they stand, while the message text is kept as a QString
    // of its own.
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

// Only the user-interface thread runs between Hold and Release.
std::vector<HeldMessage>& Held() {
    static std::vector<HeldMessage> held;
    return held;
}

QtMessageHandler& PreviousHandler() {
    // Set by HoldStartupMessages and put back by ReleaseStartupMessages; when it is null, putting
    // it back restores Qt's default handler.
    static QtMessageHandler previous = nullptr;
    return previous;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void HoldOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        Held().push_back(
            {type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // With Qt forced to X, as PreferX does, the X display is named. Otherwise the Wayland name
    // comes first, and DISPLAY only when that is empty: DISPLAY ":0", WAYLAND_DISPLAY "wayland-0"
    // and platform xcb print ":0".
    std::string display = Variable("QT_QPA_PLATFORM") == "xcb" ? "" : Variable("WAYLAND_DISPLAY");
    if (display.empty()) display = Variable("DISPLAY");
    std::fprintf(stderr, "forumwright: cannot open the display \"%s\"\n", display.c_str());
    std::fflush(stderr);
    // _Exit hands no control back to Qt, so no abort follows. It runs no atexit handlers and
    // flushes no streams, hence the flush above.
    std::_Exit(kExitNoDisplay);
}

}  // namespace

const char kUsageLine[] = "usage: forumwright [--help | --version]\n";

const char kHelpText[] =
    "usage: forumwright [--help | --version]\n"
    "A forum client for UVO Console. It appends what you send to WorkDir/UVOC/Input.POF\n"
    "and reads its forum inbox, a file named after the forum, beside itself. WorkDir\n"
    "is $UVO, else $TEMP, else $TMP, else the program's folder. One copy runs per\n"
    "program folder.\n"
    "Exit codes: 0 closed, 2 usage, 3 no display, 4 another copy uses this folder.\n";

const char kVersionLine[] = "forumwright " FORUMWRIGHT_VERSION "\n";

Result<Request> ParseRequest(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    QCommandLineOption help("help"), version("version");
    parser.addOption(help);
    parser.addOption(version);
    // parse takes the first entry as the program's name, so one is put before the arguments.
    QStringList list{"forumwright"};
    for (const std::string& argument : arguments) list << QString::fromLocal8Bit(argument);
    if (!parser.parse(list)) return Status::Refused(parser.errorText().toLocal8Bit().toStdString());
    if (!parser.positionalArguments().isEmpty()) {
        return Status::Refused("it takes no arguments, only --help or --version: " +
                               parser.positionalArguments().join(' ').toLocal8Bit().toStdString());
    }
    // "--help --version" names two options and is refused here.
    if (parser.optionNames().size() > 1) return Status::Refused("--help and --version stand alone");
    if (parser.isSet(help)) return Request::Help;
    if (parser.isSet(version)) return Request::Version;
    return Request::Run;
}

bool DisplayNamed() {
    return !Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty() ||
           !Variable("QT_QPA_PLATFORM").empty();
}

void PreferX() {
    if (!Variable("DISPLAY").empty() && Variable("QT_QPA_PLATFORM").empty()) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
}

void HoldStartupMessages() { PreviousHandler() = qInstallMessageHandler(HoldOrFail); }

void ReleaseStartupMessages() {
    // The previous handler goes back first, so the replayed messages reach it instead of being
    // held again.
    qInstallMessageHandler(PreviousHandler());
    for (const HeldMessage& held : Held()) {
        QMessageLogContext context(held.file, held.line, held.function, held.category);
        qt_message_output(held.type, context, held.text);
    }
    Held().clear();
}

std::optional<OpenFile> TakeProgramFolder(const std::string& folder) {
    OpenFile lock = LockFolder(folder);
    // A taken lock, or any failure other than EWOULDBLOCK (an empty OpenFile), is given back. Only
    // another copy's lock leads to nothing.
    if (lock || errno != EWOULDBLOCK) return lock;
    std::string message =
        "Another copy of Forumwright already runs from the folder " + folder + "; this copy ends.";
    std::fprintf(stderr, "forumwright: %s\n", message.c_str());
    QMessageBox::information(nullptr, QStringLiteral("Forumwright"),
                             QString::fromLocal8Bit(message.c_str()));
    return std::nullopt;
}

}  // namespace forumwright
