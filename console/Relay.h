// The console's stand-in: moves SPREAD lines from the queue into the forum
// inboxes of every participant folder.
//
// An entry leaves the queue only after its payload is durably in every inbox
// it goes to (AppendEntry syncs before it returns), so a crash at any moment
// repeats at most the one entry in flight and loses none. An entry that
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

#include "storage/File.h"

namespace forumwright {

// The file in `folder` that receives the entries of `forumName`: the one of
// that name; else, as on a file system that ignores case, one whose name
// differs only in ASCII letter case (the first in byte order when several
// do); else the file of that name, still to be created.
std::string InboxFile(const std::string& folder, const std::string& forumName);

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
                         std::string_view payload, std::ostream& log,
                         const std::function<bool(const std::string& inbox)>& takes = {});

// What one step did with the first entry of the queue.
enum class Step {
    Idle,       // the queue was empty
    Delivered,  // the payload is in every inbox, the entry dropped
    Skipped,    // the entry was logged, not delivered (in part or at all), and dropped
    Stuck,      // the entry is delivered but could not be dropped; try again later
};

class Relay {
  public:
    // Serves `queue` into each of `folders`, logging one line per problem.
    // `log` must outlive the Relay.
    Relay(std::string queue, std::vector<std::string> folders, std::ostream& log);

    // Delivers and drops the first entry of the queue. Never throws.
    Step Next();

  private:
    bool Deliver(const std::string& entryText);

    std::string queue_;
    std::vector<std::string> folders_;
    std::ostream* log_;
    // An entry already delivered whose drop failed: it is dropped again,
    // never delivered twice by this process.
    std::optional<FirstEntry> undropped_;
};

}  // namespace forumwright
