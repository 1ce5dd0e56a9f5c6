// The exit deletion of the thread files.
#pragma once

#include <string>

namespace forumwright {

// Starts a separate process that deletes every file of `programDir` whose
// name ends in ".thread" in any case (not in its sub-folders), and does not
// wait for it. Gives false when the process could not be started.
bool ClearThreadFiles(const std::string& programDir);

}  // namespace forumwright
