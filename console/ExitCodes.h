// The exit codes of uvo-console, each with the words that --help gives it.
// The manual page and the administrator's guide list the same words; a
// test holds them to this table.
#pragma once

#include <string>

#include "storage/ExitCodes.h"

namespace forumwright {

inline constexpr int kExitStuck = 1;
inline constexpr int kExitUnusable = 3;
inline constexpr int kExitAlreadyServed = 4;
inline constexpr int kExitServerRefused = 5;
inline constexpr int kExitLoginUnusable = 6;
inline constexpr int kExitNoStream = 7;
// Two relays under one machine name would each take a share of that
// machine's messages.
inline constexpr int kExitMachineTaken = 8;

struct ExitCode {
    int code;
    const char* meaning;
};

inline constexpr ExitCode kExitCodes[] = {
    {kExitDone,
     "stopped, drained the queue (--once), made the stream (--create-stream) or the "
     "logins (--make-logins)"},
    {kExitStuck, "the queue could not be taken, or an entry not marked done or kept (--once)"},
    {kExitUsage, "an argument or a settings file it cannot take"},
    {kExitUnusable, "a folder, a state file or a logins file it cannot use"},
    {kExitAlreadyServed, "another uvo-console already serves the queue"},
    {kExitServerRefused,
     "the server refused the login, the certificate, the stream or the consumer"},
    {kExitLoginUnusable, "a credentials file or CA file it cannot use, or a login given twice"},
    {kExitNoStream, "the stream or the bucket is missing and this login may not create it"},
    {kExitMachineTaken, "another running uvo-console holds the machine name"},
};

// "Exit codes:" and one line per code, "  N  meaning".
inline std::string ExitCodesText() {
    std::string text = "Exit codes:\n";
    for (const ExitCode& exit : kExitCodes) {
        text += "  " + std::to_string(exit.code) + "  " + exit.meaning + "\n";
    }
    return text;
}

}  // namespace forumwright
