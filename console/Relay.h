// The console's stand-in: moves SPREAD lines from the queue into the forum
// inboxes of every participant folder.
//
// The relay takes the queue whole into its spool (Spool.h) and marks each
// entry done only after its payload is durably in every inbox it goes to
// (AppendEntry syncs before it returns), so a crash at any moment repeats at
// most the one entry in flight and loses none. An entry that
// cannot be delivered is logged as one line and dropped all the same, so
// that it never holds up the entries behind it:
//   - an entry that is not a SPREAD line;
//   - a forum name that is no inbox name ("", ".", "..", a name holding "/",
//     a thread or scratch file name, this program's own name);
//   - an inbox that cannot be written in one folder (the folder is gone, the
//     disk is full, the name is taken by a folder or an executable file, its
//     lock is held past the few seconds that OpenLocked waits): the other
//     folders still receive the entry. There is no retry: a fault that
//     outlasts one attempt would outlast a few more, and waiting would stall
//     every entry behind it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/Spool.h"
#include "console/StatusLog.h"

namespace forumwright {

// The start of a text's first line, fit for a one-line log.
std::string Excerpt(std::string_view text);

// What AppendToInboxes did.
struct Appended {
    int inboxes = 0;      // inboxes that took the payload
    bool failed = false;  // an inbox could not take it (logged)
};

// Appends `payload` as one entry to the inbox of `forumName` in each of
// `folders` whose inbox path `takes` accepts (every folder when `takes` is
// empty), logging to `log` one line for each inbox that cannot take it: a
// folder, a pipe or a program under the inbox's name, or a failed append.
Appended AppendToInboxes(const std::vector<std::string>& folders, const std::string& forumName,
                         std::string_view payload, StatusLog& log,
                         const std::function<bool(const std::string& inbox)>& takes = {});

// What one step did with the next entry of the spool or the queue.
enum class Step {
    Idle,       // the spool was used up and the queue empty
    Delivered,  // the payload is in every inbox, the entry marked done
    Skipped,    // the entry was logged, not delivered (in part or at all), and marked done
    Stuck,      // the queue could not be taken, or a delivered entry not marked done;
                // logged once, try again later
};

class Relay {
  public:
    // Serves `queue` into each of `folders` (the inbox of a forum found there
    // as InboxPath finds it), logging one line per problem.
    // `log` must outlive the Relay.
    Relay(std::string queue, std::vector<std::string> folders, StatusLog& log);

    // Delivers the next entry and marks it done. Never throws.
    Step Next();

  private:
    bool Deliver(const std::string& entryText);
    void LogOnce(const std::string& error);

    std::vector<std::string> folders_;
    StatusLog* log_;
    Spool spool_;
    // An entry already delivered whose mark failed: it is marked again,
    // never delivered twice by this process.
    std::optional<SpooledEntry> unmarked_;
    std::string lastError_;
};

}  // namespace forumwright
