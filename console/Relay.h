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

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/Declarations.h"
#include "storage/File.h"

namespace forumwright {

// What one step did with the first entry of the queue.
enum class Step {
    Idle,       // the queue was empty
    Delivered,  // the payload is in every inbox, the entry dropped
    Skipped,    // the entry was logged, not delivered (in part or at all), and dropped
    Stuck,      // the entry is delivered but could not be dropped; try again later
};

class Relay {
  public:
    // Serves places.QueueFile into each of `folders` (the inbox of a forum
    // found there as InboxPath finds it), logging one line per problem. The
    // drop's scratch copies go to places.WorkDir. `log` must outlive the Relay.
    Relay(Places places, std::vector<std::string> folders, std::ostream& log);

    // Delivers and drops the first entry of the queue. Never throws.
    Step Next();

  private:
    bool Deliver(const std::string& entryText);

    Places places_;
    std::vector<std::string> folders_;
    std::ostream* log_;
    // An entry already delivered whose drop failed: it is dropped again,
    // never delivered twice by this process.
    std::optional<FirstEntry> undropped_;
};

}  // namespace forumwright
