// What one step of a relay's side did with the next entry of the spool or
// the queue: the relay on one machine delivers it into the inboxes, the
// relay across machines publishes it.
#pragma once

namespace forumwright {

enum class Step {
    Idle,       // the spool was used up and the queue empty
    Delivered,  // the payload is in every inbox, the entry marked done
    Skipped,    // the entry was logged, not delivered (in part or at all), and marked done
    Stuck,      // the queue could not be taken, or a delivered entry not marked done;
                // logged once, try again later
    Waiting,    // an inbox may take the entry later: it is kept, not marked done; try
                // again after RetryIn()
};

}  // namespace forumwright
