// One tick of the receiving side: consume the first entry of a forum inbox.
#pragma once

#include <string_view>

#include "forum/ThreadStore.h"
#include "storage/Declarations.h"

namespace forumwright {

// Reads the first entry of the inbox of `forumName` in places.ProgramDir
// (found as InboxPath finds it, letter case ignored), applies its payload to
// the thread store and drops exactly the entry it read, with its scratch
// copy in places.WorkDir. A name that IsInboxName refuses, or a file that
// InboxRefusal refuses (a folder, a program, a pipe), is read as nothing and
// left alone. Never throws; each step that fails is skipped, and the drop
// runs whatever came before.
void PollInbox(const Places& places, std::string_view forumName, ThreadList& threads);

}  // namespace forumwright
