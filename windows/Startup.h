// What the program settles before its windows exist: its arguments, which
// configure nothing, and a display that can be opened. Each failure is one
// line on standard error and an exit code of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/CommonExitCodes.h"
#include "storage/OpenFile.h"
#include "storage/Status.h"

namespace forumwright {

// Exit codes of forumwright beside kExitDone and kExitUsage.
inline constexpr int kExitNoDisplay = 3;    // no display named, or it cannot be opened
inline constexpr int kExitFolderInUse = 4;  // another copy runs from the program folder

enum class Request { Run, Help, Version };

// The program takes "--help" or "--version" alone, or nothing. For
// anything else Refused, saying what is wrong in one line. Needs no
// QApplication, so that it answers without a display.
Result<Request> ParseRequest(const std::vector<std::string>& arguments);

// The usage line, the text "--help" prints, and the line of "--version".
extern const char kUsageLine[];
extern const char kHelpText[];
extern const char kVersionLine[];

// True when DISPLAY or WAYLAND_DISPLAY names a display, or a Qt platform is
// chosen through QT_QPA_PLATFORM.
bool DisplayNamed();

// Where X is offered (DISPLAY set) and the user chose no Qt platform
// (QT_QPA_PLATFORM unset), the windows go through X: a Wayland compositor
// places every window itself, so the Writer would not stand where it belongs
// and could end up under the Reader. Call before constructing QApplication.
void PreferX();

// Until QApplication has connected to the display, Qt's messages are held
// back; when it cannot connect, Qt would print a page of plugin errors and
// abort, so one line takes their place and the program ends with
// kExitNoDisplay. Call before constructing QApplication, and
// ReleaseStartupMessages once it stands: the held messages then go out.
void HoldStartupMessages();
void ReleaseStartupMessages();

// One copy per program folder: two would take turns at the inbox's entries,
// append to each other's thread files and delete them at exit. Gives the
// folder's lock, to be held for the life of the program. When another copy
// holds it, says so on standard error and in a small dialog, and gives
// nothing; the caller then ends with kExitFolderInUse. Where the folder
// cannot be locked at all (it cannot be opened), the program runs unguarded
// rather than not at all. Needs the QApplication.
std::optional<OpenFile> TakeProgramFolder(const std::string& folder);

}  // namespace forumwright
