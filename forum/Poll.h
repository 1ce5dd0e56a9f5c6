// One tick of the receiving side: consume the first entry of a forum inbox.
#pragma once

#include <optional>
#include <string_view>

#include "forum/ThreadStore.h"
#include "storage/Declarations.h"
#include "storage/File.h"

namespace forumwright {

// Reads the first entry of the inbox of `forumName` in places.ProgramDir
// (found as InboxPath finds it, letter case ignored), applies its payload to
// the thread store and drops exactly the entry it read, with its scratch
// copy in places.WorkDir. A name that IsInboxName refuses, or a file that
// CheckInbox refuses (a folder, a program, a pipe), is read as nothing and
// left alone. Never throws; each step that fails is skipped, and the drop
// runs whatever came before.
void PollInbox(const Declarations& places, std::string_view forumName, ThreadList& threads);

// What one tick leaves for the next: the entry it applied and could not drop
// (a read-only program folder, a full disk), by file, extent and text. Such
// an entry stays first, and applying it at every tick would append the same
// answer to its thread once a second for ever.
struct PollMemory {
    std::optional<FirstEntry> undropped;
};

// PollInbox for a caller that ticks again and again: an entry that
// `memory` holds as applied and not dropped is not applied again while it
// stays first, and its drop is tried again at every tick. A new entry, or the
// same text in another file, is applied as usual.
void PollInbox(const Declarations& places, std::string_view forumName, ThreadList& threads,
               PollMemory& memory);

}  // namespace forumwright
