// The deletion of the thread files: at exit, and at start for the files an
// earlier run left behind.
#pragma once

#include <string>

#include "storage/Status.h"

namespace forumwright {

// Starts a separate process that deletes every file of `programDir` whose
// name ends in ".thread" in any case (not in its sub-folders), and does not
// wait for it. Failed, with the system's cause, when the process could not
// be started.
Status ClearThreadFiles(const std::string& programDir);

// Deletes, before it returns, the files that ClearThreadFiles would: every
// plain file of `programDir` whose name ends in ".thread" in any case, no
// link, folder or file of a sub-folder. A file that cannot be deleted stays;
// nothing is reported. Meant for the start, once the program holds its
// folder, so that a thread never shows the entries of an earlier run that
// ended without its exit deletion.
void RemoveThreadFiles(const std::string& programDir);

}  // namespace forumwright
