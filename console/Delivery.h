// One entry into the inboxes of the served folders, and what becomes of it
// when an inbox cannot take it. Both relays hand each entry to a Delivery
// and only react to what it says.
//
// A refusal that lasts skips that inbox for the entry with one log line,
// since trying again would meet it again: the forum name is no inbox name
// there (a folder, a pipe or a program holds it), the folder is gone, the
// inbox may not be written. A failure that may pass keeps the entry (see
// FailureMayPass): the relay does not move past it, neither marking it done
// nor taking the next one, and gives it again once RetryIn() has run out.
// The inboxes that took it already are left out of the next tries, so none
// gets it twice. The tries back off from a few seconds to about half a
// minute; the wait is said once, with its cause, and so is the delivery
// that ends it.
//
// The whole relay waits on the entry in hand, not only the folder that
// failed: the entries behind it then reach every inbox in their order
// without a queue per folder, and the folders that could take them lose
// nothing but time, since everything is kept. Which folders are done with
// the kept entry is also written to a small record (one line with the
// entry's id, then one folder a line), so that a relay stopped or killed
// while it waits gives the entry, on its restart, only to the folders that
// lack it; the record goes once the entry is through. It is not synced, and
// where it cannot be written (its own disk full), a restart gives the entry
// in hand to every inbox again, the one repeat a kill may cause anyway.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/StatusLog.h"

namespace forumwright {

// The start of a text's first line, fit for a one-line log.
std::string Excerpt(std::string_view text);

// True when a write that failed with `error` (an errno value) may succeed
// later: no space left, a quota, an I/O error, a read-only file system
// (remounted so by the kernel after an error, or until an administrator
// remounts it), a lock interrupted, refused or not granted in time.
bool FailureMayPass(int error);

// How long a kept entry waits between tries: `first`, doubled after each
// failed try up to `longest`.
struct Backoff {
    std::chrono::milliseconds first{2000};
    std::chrono::milliseconds longest{30000};
};

class Delivery {
  public:
    // Delivers into the inbox of a forum found in each of `folders` as
    // InboxPath finds it, keeping the record of a kept entry at
    // `recordPath` (none when empty). Touches no file until Deliver().
    explicit Delivery(std::vector<std::string> folders, Backoff backoff = {},
                      std::string recordPath = {});

    enum class Result {
        Delivered,  // every inbox it goes to took it
        Skipped,    // done, but at least one inbox refused it for good (logged)
        Waiting,    // kept: an inbox may take it later; give it again after RetryIn()
    };
    struct Outcome {
        Result result = Result::Delivered;
        int inboxes = 0;  // inboxes that took it, over every try
    };

    // Appends `payload` as one entry to the inbox of `forumName` in each
    // folder whose inbox path `takes` accepts (every folder when `takes` is
    // empty) and that has not taken the entry `id` already, logging to
    // `log` each lasting refusal, the start of a wait and its end. While
    // the entry `id` waits and its retry time has not come, tries nothing
    // and gives Waiting. A new `id` starts a new record.
    Outcome Deliver(const std::string& id, const std::string& forumName, std::string_view payload,
                    StatusLog& log,
                    const std::function<bool(const std::string& inbox)>& takes = {});

    // How long until the kept entry may be tried again; zero when none waits
    // or its time has come.
    std::chrono::milliseconds RetryIn() const;

    // The kept entry's inboxes and causes for a stop line ("an entry for
    // /home/ann/Agorant (no space left on device)"); empty when none waits.
    std::string Waiting() const;

  private:
    using Clock = std::chrono::steady_clock;

    void Begin(const std::string& id);
    void Record();
    void Forget();

    std::vector<std::string> folders_;
    Backoff backoff_;
    // The entry in hand: its id, the folders done with it (it went in, or
    // they refused it for good), whether any refused it, and the inboxes
    // that wait for it with their causes, as last said.
    std::string id_;
    std::set<std::size_t> done_;
    bool skipped_ = false;
    int inboxes_ = 0;
    std::vector<std::pair<std::string, std::string>> waiting_;
    std::vector<std::string> resumed_;  // inboxes that waited, then took it
    std::chrono::milliseconds pause_{0};
    Clock::time_point retryAt_{};
    // The record: where, whether an earlier run's was read, whether one is
    // on disk, and how many folders it names as done.
    std::string recordPath_;
    bool recordRead_ = false;
    bool recorded_ = false;
    std::size_t recordedDone_ = 0;
};

}  // namespace forumwright
