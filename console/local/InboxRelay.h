// The console's stand-in on one machine, a step at a time: moves SPREAD
// lines from the queue into the forum inboxes of every participant folder.
//
// The relay takes the queue whole into its spool (Spool.h) and marks each
// entry done only after its payload is durably in every inbox it goes to
// (AppendEntry syncs before it returns), so a crash at any moment repeats at
// most the one entry in flight and loses none. An entry that cannot be
// delivered for good is logged as one line and dropped all the same, so
// that it never holds up the entries behind it:
//   - an entry that is not a SPREAD line;
//   - a forum name that is no inbox name ("", ".", "..", a name holding "/",
//     a thread or scratch file name, this program's own name);
//   - an inbox refused for good in one folder (the folder is gone, the name
//     is taken by a folder or an executable file): the other folders still
//     receive the entry.
// An inbox that fails in a way that may pass (the disk is full, an I/O
// error, the lock not granted) keeps the entry and the relay waits on it
// (Delivery.h), its mark unmoved. Each new run of the program gets the
// forum's last messages again (RecentConversation.h), looked for whenever
// the queue is empty.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/Delivery.h"
#include "console/RelayLog.h"
#include "console/Spool.h"
#include "console/Step.h"
#include "console/local/RecentConversation.h"

namespace forumwright {

class InboxRelay {
  public:
    // Serves `queue` into each of `folders` (the inbox of a forum found there
    // as InboxPath finds it), logging one line per problem, trying a kept
    // entry again as `backoff` says. `log` must outlive the InboxRelay.
    InboxRelay(std::string queue, std::vector<std::string> folders, RelayLog& log,
               Backoff backoff = {});

    // Delivers the next entry and marks it done. Never throws. While an
    // entry is kept and its retry time has not come, does nothing and gives
    // Waiting.
    Step Next();

    // How long until a kept entry is tried again; zero when none is kept.
    std::chrono::milliseconds RetryIn() const { return delivery_.RetryIn(); }
    // What is kept, for the stop line; empty when nothing is.
    std::string Waiting() const { return delivery_.Waiting(); }

  private:
    Step Deliver(const SpooledEntry& entry);
    void LogOnce(const std::string& error);

    RecentConversation recent_;
    Delivery delivery_;
    RelayLog* log_;
    Spool spool_;
    // An entry already delivered whose mark failed: it is marked again,
    // never delivered twice by this process.
    std::optional<SpooledEntry> unmarked_;
    std::string lastError_;
};

}  // namespace forumwright
