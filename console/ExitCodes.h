// The exit codes of uvo-console, each with the words that --help gives it.
// The manual page and the administrator's guide list the same words, and the
// user service restarts the relay for none of the lasting ones; a test holds
// them to this table.
//
// A server that is away, slow, busy or half there has no code: the relay
// waits for it, however long, since a relay that gave up would leave its
// machine out of the forum until someone started it again. Only a definite
// answer ends it (a login or certificate refused, a stream or consumer
// unfit, a stream this login may not make, a machine name another relay
// holds), as does anything else that starting again cannot mend.
#pragma once

#include <iterator>
#include <string>

#include "storage/CommonExitCodes.h"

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
// This code and those after it are lasting.
inline constexpr int kFirstLastingExit = kExitUsage;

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
     "the server refused the login or the certificate, or its stream or consumer is unfit"},
    {kExitLoginUnusable, "a credentials file or CA file it cannot use, or a login given twice"},
    {kExitNoStream, "the stream or the bucket is missing and this login may not create it"},
    {kExitMachineTaken, "another running uvo-console holds the machine name"},
};

// What ends the relay and what does not, "Exit codes:" and one line per
// code, "  N  meaning".
inline std::string ExitCodesText() {
    std::string text =
        "A server that is away, slow or busy is waited for, said once, tried again\n"
        "at growing intervals spread at random; it ends the relay with no code.\n"
        "Codes " +
        std::to_string(kFirstLastingExit) + " to " + std::to_string(std::end(kExitCodes)[-1].code) +
        " are lasting: starting the relay again cannot mend them.\n"
        "Exit codes:\n";
    for (const ExitCode& exit : kExitCodes) {
        text += "  " + std::to_string(exit.code) + "  " + exit.meaning + "\n";
    }
    return text;
}

}  // namespace forumwright
