// One tick of the receiving side: consume the first entry of a forum inbox.
#pragma once

#include <string_view>

#include "forum/ThreadStore.h"

namespace forumwright {

// False for names that would make the tick read or drop a file that is not
// an inbox: the empty name, ".", "..", a name holding "/", a thread file,
// a scratch file or the program itself.
bool IsInboxName(std::string_view forumName);

// Reads the first entry of InboxPath(forumName), applies its payload to the
// thread store and drops exactly the entry it read. Never throws; each step
// that fails is skipped, and the drop runs whatever came before.
void PollInbox(std::string_view forumName, ThreadList& threads);

}  // namespace forumwright
