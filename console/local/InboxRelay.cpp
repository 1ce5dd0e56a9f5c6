/*
 * Runs the relay one entry per call. Next waits while a kept entry's retry time is pending, takes
 * the spool's next entry, sends it through Deliver unless it is the entry whose mark failed
 * before, and only then marks it done. Deliver vets the entry, hands it to Delivery for every
 * folder, and tells RecentConversation when any inbox got it. unmarked_ and lastError_ carry state
 * between calls, so a lasting fault is logged once and a delivered entry is not delivered again by
 * this process.
 */
#include "console/local/InboxRelay.h"

#include <string>
#include <utility>

#include "console/SpreadLine.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {

InboxRelay::InboxRelay(std::string queue, std::vector<std::string> folders, RelayLog& log,
                       Backoff backoff)
    : recent_(FolderOf(queue), folders, log),
      delivery_(std::move(folders), backoff, FolderOf(queue) + "/" + std::string(kSpoolKeptName)),
      log_(&log),
      spool_(std::move(queue), log) {}

Step InboxRelay::Next() {
    if (RetryIn() > std::chrono::milliseconds(0)) return Step::Waiting;
    Result<std::optional<SpooledEntry>> next = spool_.TakeNext();
    if (!next.ok()) {
        LogOnce(next.status().cause());
        return Step::Stuck;
    }
    // An empty spool means the relay is out of work, the time to save recent deliveries and serve
    // ended runs.
    if (!*next) {
        recent_.NoticeRuns();
        return Step::Idle;
    }
    const SpooledEntry& entry = **next;
    // A repeat has the serial and offset of the entry whose mark failed, so it is only marked
    // again.
    bool repeat =
        unmarked_ && unmarked_->serial == entry.serial && unmarked_->offset == entry.offset;
    Step step = repeat ? Step::Delivered : Deliver(entry);
    // A Waiting entry stays unmarked, so the spool offers it again once its backoff has passed.
    if (step == Step::Waiting) return step;
    if (Status marked = spool_.MarkDone(entry); !marked.ok()) {
        LogOnce(marked.cause());
        unmarked_ = entry;
        return Step::Stuck;
    }
    unmarked_.reset();
    delivery_.Finished(entry.offset);
    lastError_.clear();
    return step;
}

// A fault that lasts is logged when it starts, not at every retry.
void InboxRelay::LogOnce(const std::string& error) {
    if (error != lastError_) log_->Line(error);
    lastError_ = error;
}

Step InboxRelay::Deliver(const SpooledEntry& entry) {
    std::optional<SpreadLine> line = ParseSpreadLine(entry.text);
    if (!line) {
        log_->Line("skipped an entry that is not a SPREAD line: \"" + Excerpt(entry.text) + "\"");
        return Step::Skipped;
    }
    if (!IsInboxName(line->forumName)) {
        log_->Line("skipped an entry for the forum name \"" + Excerpt(line->forumName) +
                   "\", which names no inbox");
        return Step::Skipped;
    }
    Delivery::Outcome outcome = delivery_.Deliver(
        std::to_string(entry.serial), {{entry.offset, line->forumName, line->payload}}, *log_);
    // A waiting entry is recorded only when its delivery settles, not at each wait.
    if (outcome.result != Delivery::Fate::Waiting && outcome.reached > 0) {
        recent_.Delivered(line->forumName, line->payload);
    }
    switch (outcome.result) {
        case Delivery::Fate::Delivered:
            return Step::Delivered;
        case Delivery::Fate::Skipped:
            return Step::Skipped;
        case Delivery::Fate::Waiting:
            return Step::Waiting;
    }
    return Step::Skipped;
}

}  // namespace forumwright
