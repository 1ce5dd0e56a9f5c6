// Stand-in until the names module lands: the declarations the relay across
// machines uses.
#pragma once

#include <string>
#include <string_view>

#include "storage/Declarations.h"

namespace forumwright {

std::string AsciiUpper(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view first, std::string_view second);
bool IsInboxName(std::string_view forumName);
std::string InboxPath(const std::string& folder, std::string_view forumName);
std::string InboxRefusal(const std::string& path);

}  // namespace forumwright
