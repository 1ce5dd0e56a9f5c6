// What the program settles before its windows exist: its arguments, which
// configure nothing, and a display that can be opened. Each failure is one
// line on standard error and an exit code of its own.
#pragma once

#include <string>
#include <vector>

namespace forumwright {

// Exit codes of forumwright.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;        // an argument it does not take
inline constexpr int kExitNoDisplay = 3;    // no display named, or it cannot be opened
inline constexpr int kExitFolderInUse = 4;  // another copy runs from the program folder

enum class Request { Run, Help, Version, Usage };

// The program takes "--help" or "--version" alone, or nothing.
Request ParseRequest(const std::vector<std::string>& arguments);

// The usage line, the text "--help" prints, and the line of "--version".
extern const char kUsageLine[];
extern const char kHelpText[];
extern const char kVersionLine[];

// The display named by DISPLAY or WAYLAND_DISPLAY; empty when neither is set
// and no Qt platform is chosen through QT_QPA_PLATFORM.
bool DisplayNamed();

// Until QApplication has connected to the display, Qt's messages are held
// back; when it cannot connect, Qt would print a page of plugin errors and
// abort, so one line takes their place and the program ends with
// kExitNoDisplay. Call before constructing QApplication, and
// ReleaseStartupMessages once it stands: the held messages then go out.
void HoldStartupMessages();
void ReleaseStartupMessages();

}  // namespace forumwright
