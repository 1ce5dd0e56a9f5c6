/*
 * Runs the local relay. Relay::Next takes the spool's next entry, appends its SPREAD payload to
 * the inbox of that forum name in every served folder, and only then marks it done in the spool.
 * unmarked_ remembers an entry whose mark failed, so the retry marks it without appending it
 * again.
 */
#include "console/Relay.h"

#include <cctype>
#include <exception>
#include <system_error>
#include <utility>

#include "console/SpreadLine.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

}  // namespace

std::string Excerpt(std::string_view text) {
    std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    std::string excerpt;
    // Only the first line, cut to 120 characters, with each unprintable byte as '?'. A
    // 130-character line gives 120 characters plus "...".
    for (char c : line.substr(0, kExcerptLength)) {
        excerpt += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return line.size() > kExcerptLength ? excerpt + "..." : excerpt;
}

Relay::Relay(std::string queue, std::vector<std::string> folders, StatusLog& log)
    : folders_(std::move(folders)), log_(&log), spool_(std::move(queue), log) {}

Step Relay::Next() {
    Spool::Next next = spool_.TakeNext();
    if (!next.error.empty()) {
        LogOnce(next.error);
        return Step::Stuck;
    }
    if (!next.entry) return Step::Idle;
    const SpooledEntry& entry = *next.entry;
    // Same serial and offset as the entry whose mark failed, so it was already appended and only
    // the mark is tried again.
    bool repeat =
        unmarked_ && unmarked_->serial == entry.serial && unmarked_->offset == entry.offset;
    bool delivered = repeat || Deliver(entry.text);
    std::string error = spool_.MarkDone(entry);
    if (!error.empty()) {
        LogOnce(error);
        unmarked_ = entry;
        return Step::Stuck;
    }
    unmarked_.reset();
    lastError_.clear();
    return delivered ? Step::Delivered : Step::Skipped;
}

// A fault that lasts is logged when it starts, not at every retry.
void Relay::LogOnce(const std::string& error) {
    // lastError_ is cleared once an entry is marked, so a fault that returns later is logged
    // again.
    if (error != lastError_) log_->Line(error);
    lastError_ = error;
}

bool Relay::Deliver(const std::string& entryText) {
    std::optional<SpreadLine> line = ParseSpreadLine(entryText);
    if (!line) {
        log_->Line("skipped an entry that is not a SPREAD line: \"" + Excerpt(entryText) + "\"");
        return false;
    }
    if (!IsInboxName(line->forumName)) {
        log_->Line("skipped an entry for the forum name \"" + Excerpt(line->forumName) +
                   "\", which names no inbox");
        return false;
    }
    // Any refused inbox makes this false, so Next reports Skipped even when other inboxes took it.
    return !AppendToInboxes(folders_, line->forumName, line->payload, *log_).failed;
}

Appended AppendToInboxes(const std::vector<std::string>& folders, const std::string& forumName,
                         std::string_view payload, StatusLog& log,
                         const std::function<bool(const std::string& inbox)>& takes) {
    Appended appended;
    std::vector<std::pair<std::string, std::string>> refused;  // inbox, why
    for (const std::string& folder : folders) {
        // Named before InboxPath runs, so a throw from InboxPath still leaves a name to log.
        std::string inbox = folder + "/" + forumName;
        std::string refusal;
        try {
            inbox = InboxPath(folder, forumName);
            if (takes && !takes(inbox)) continue;
            refusal = InboxRefusal(inbox);
            if (refusal.empty()) AppendEntry(inbox, payload);
        } catch (const std::system_error& failure) {
            refusal = failure.code().message();
        } catch (const std::exception& failure) {
            refusal = failure.what();
        }
        if (refusal.empty()) {
            ++appended.inboxes;
            continue;
        }
        refused.emplace_back(inbox, refusal);
        appended.failed = true;
    }
    // Logged after the loop, so each line knows the final count, e.g. three folders with one
    // refused say "reached the 2 other inbox(es)".
    for (const auto& [inbox, refusal] : refused) {
        log.Line("skipped an entry for " + Excerpt(inbox) + ": " + Excerpt(refusal) +
                 (appended.inboxes > 0
                      ? "; it reached the " + std::to_string(appended.inboxes) + " other inbox(es)"
                      : ""));
    }
    return appended;
}

}  // namespace forumwright
