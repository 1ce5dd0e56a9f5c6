// Line breaks between files and text boxes. Files end their lines with
// CR LF; Qt's text boxes break lines at "\n" and would take a CR as a line
// break of its own, so a CR LF would show as two.
#pragma once

#include <string>
#include <string_view>

namespace forumwright {

// For display: every CR LF becomes "\n". Nothing else changes.
std::string ScreenLineBreaks(std::string_view fileText);

// For files: every "\n" without a CR before it becomes CR LF, so a typed
// message goes out with the line ends of the files. Nothing else changes.
std::string FileLineBreaks(std::string_view screenText);

}  // namespace forumwright
