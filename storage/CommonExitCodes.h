// The exit codes that both programs give alike; each adds its own beside
// them (console/ExitCodes.h for uvo-console, windows/Startup.h for
// forumwright).
#pragma once

namespace forumwright {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;  // an argument it does not take

}  // namespace forumwright
