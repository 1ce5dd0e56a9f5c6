// The console's folder, WorkDir/UVOC, holds the queue, the relay's spools
// and its marks. WorkDir may be a folder that every user of the machine
// shares (TMP=/tmp is common), where whoever makes "UVOC" first owns it:
// another user could then read what is sent, put a link where the queue
// should be, or change it. So the program and the relay use the folder only
// when it is the user's own, as ssh uses ~/.ssh, and make it so when they
// create it. The files inside are then opened without following links
// (O_NOFOLLOW), so that even a link the user left there leads nowhere.
#pragma once

#include <cerrno>
#include <string>

#include "storage/Status.h"

namespace forumwright {

// Creates `folder` with mode 0700 when it is missing (not its parents) and
// gives Ok when it may be used: it must be a folder itself, not a link to
// one, owned by this process's user, and neither its group nor others may
// write to it. A refusal's cause is one line: "cannot use folder " +
// `folder` + ": " + why.
Status CheckOwnFolder(const std::string& folder);

// "cannot use folder <folder>: <the system's words for error>", carrying
// `error`: the refusal of a folder whose system call failed.
Status CannotUseFolder(const std::string& folder, int error = errno);

}  // namespace forumwright
