// Which run of the program works in a program folder. The program holds an
// exclusive flock() on its folder for as long as it runs (LockFolder in
// FileLock.h), and the kernel lists each such lock with its holder in
// /proc/locks: read from there, looking never takes the lock that a
// starting program needs, so it can never make one think another copy runs.
#pragma once

#include <string>

namespace forumwright {

// "<pid>-<start>" of the process that holds the folder's exclusive lock
// (start: its start time in clock ticks since boot, so that a pid used
// again names another run); "held" when its pid is not visible here
// (another pid namespace); empty when nobody holds it, or the folder or
// /proc/locks cannot be read.
std::string ProgramRun(const std::string& folder);

}  // namespace forumwright
