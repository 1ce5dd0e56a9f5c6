/*
 * Keeps the last kRecentMessages payloads the relay delivered into each upper-cased forum, and the
 * run of the program last seen in each folder, both mirrored in record files. The constructor
 * loads both records. Delivered grows the in-memory deques and a buffer of unsaved record bytes.
 * NoticeRuns, for an idle relay, first flushes that buffer through SaveRecent. It then compares
 * each folder's current run with the recorded one, saves any change, and calls Give when a run
 * seen before has ended. Said logs each record failure once until the records work again.
 */
#include "console/local/RecentConversation.h"

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "console/Delivery.h"
#include "console/ProgramRun.h"
#include "console/nats/Subjects.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// The record's bytes for one message.
std::string RecentBytes(const std::string& forum, std::string_view payload) {
    // The forum is hex-encoded so that any bytes fit in the header line. A payload holding CR LF
    // spans several record lines, which ReadRecent joins again.
    return "--- " + HexBytes(forum) + "\r\n" + std::string(payload) + "\r\n";
}

}  // namespace

RecentConversation::RecentConversation(const std::string& recordFolder,
                                       std::vector<std::string> folders, RelayLog& log)
    : recentPath_(recordFolder + "/" + std::string(kRecentRecordName)),
      runsPath_(recordFolder + "/" + std::string(kRunsRecordName)),
      folders_(std::move(folders)),
      log_(&log) {
    ReadRecent();
    ReadRuns();
}

// What does not decode is passed over: the rest still counts.
void RecentConversation::ReadRecent() {
    Result<std::string> read = ReadRecord(recentPath_);
    if (!read.ok()) {
        if (read.status().error() != ENOENT) Said(read.status());
        return;
    }
    std::deque<std::string>* recent = nullptr;
    bool first = true;
    // at jumps past each CR LF. A last line without one ends at the buffer's end, and at then
    // passes size, which ends the loop.
    for (std::size_t at = 0, end; at < read->size(); at = end + 2) {
        end = std::min(read->find("\r\n", at), read->size());
        std::string_view line = std::string_view(*read).substr(at, end - at);
        if (line.starts_with("--- ")) {
            std::optional<std::string> forum = BytesFromHex(line.substr(4));
            // A header whose hex does not decode sets recent to null, so the lines under it are
            // dropped until the next good header.
            recent = forum ? &recent_[*forum] : nullptr;
            if (recent) recent->emplace_back();
            if (recent && recent->size() > kRecentMessages) recent->pop_front();
            // written_ counts every header, readable or not, as the record's size in messages,
            // which SaveRecent compares with what is kept.
            ++written_;
            first = true;
        } else if (recent) {
            // Lines after the first are joined with CR LF again, undoing RecentBytes. For example,
            // the payload "a\r\nb" is stored as the lines "a" and "b" and rebuilt as "a\r\nb".
            recent->back() += (first ? "" : "\r\n") + std::string(line);
            first = false;
        }
    }
}

void RecentConversation::ReadRuns() {
    Result<std::string> read = ReadRecord(runsPath_);
    if (!read.ok()) {
        if (read.status().error() != ENOENT) Said(read.status());
        return;
    }
    std::istringstream lines(*read);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string folder, run;
        // A line lacking a second word, or whose folder does not decode, is passed over. "-" is
        // read back as an empty run.
        if (words >> folder >> run && BytesFromHex(folder)) {
            runs_[*BytesFromHex(folder)] = run == "-" ? "" : run;
        }
    }
}

void RecentConversation::Delivered(const std::string& forumName, std::string_view payload) {
    // Keys are upper-cased, so "Agorant" and "agorant" share one conversation.
    std::string forum = AsciiUpper(forumName);
    std::deque<std::string>& recent = recent_[forum];
    recent.emplace_back(payload);
    if (recent.size() > kRecentMessages) recent.pop_front();
    unsaved_ += RecentBytes(forum, payload);
    ++written_;
}

// Appends what was delivered since, in one write, or, once the record holds
// twice what is kept, writes what is kept afresh: a cost in proportion to
// what is delivered.
void RecentConversation::SaveRecent() {
    if (unsaved_.empty()) return;
    std::size_t kept = 0;
    for (const auto& [name, recent] : recent_) kept += recent.size();
    // For example, 150 messages written with 70 kept gives 150 > 140, so the record is rewritten
    // with the 70 and written_ drops to 70.
    if (written_ > 2 * kept) {
        std::string text;
        for (const auto& [name, recent] : recent_) {
            for (const std::string& message : recent) text += RecentBytes(name, message);
        }
        written_ = kept;
        unsaved_.clear();
        Said(ReplaceRecord(recentPath_, text, Lasts::PowerCut));
        return;
    }
    Result<OpenFile> record =
        OpenRecord(recentPath_, O_WRONLY | O_APPEND | O_CREAT, Lasts::PowerCut);
    Status saved = record.status();
    if (record.ok()) {
        saved = WriteAll(record->Get(), unsaved_)
                    ? SyncRecord(record->Get(), Lasts::PowerCut, recentPath_)
                    : Status::Failed("cannot write " + recentPath_ + ": " + std::strerror(errno),
                                     errno);
    }
    // The buffer is cleared whether or not the write worked; Said logs a failure.
    unsaved_.clear();
    Said(saved);
}

void RecentConversation::NoticeRuns() {
    SaveRecent();
    for (const std::string& folder : folders_) {
        std::string run = ProgramRun(folder);
        auto seen = runs_.find(folder);
        if (seen != runs_.end() && seen->second == run) continue;
        // ended holds only when a run was recorded before. A folder first seen, or last seen with
        // no run (stored as empty), is only recorded.
        bool ended = seen != runs_.end() && !seen->second.empty();
        runs_[folder] = run;
        // The new run is saved before Give, so after a crash during the gift the recorded run
        // already matches and nothing is given twice.
        SaveRuns();
        if (ended) Give(folder);
    }
}

void RecentConversation::SaveRuns() {
    std::string text;
    for (const auto& [folder, run] : runs_) {
        text += HexBytes(folder) + " " + (run.empty() ? "-" : run) + "\n";
    }
    Said(ReplaceRecord(runsPath_, text, Lasts::PowerCut));
}

// The inbox's entries are the forum's last ones: the last of the recent
// conversation that many are in it already and are left out.
void RecentConversation::Give(const std::string& folder) {
    for (const auto& kept : recent_) {
        // Named, not bound: a lambda below takes it.
        const std::string& forum = kept.first;
        const std::deque<std::string>& recent = kept.second;
        std::string inbox = InboxPath(folder, forum);
        std::error_code error;
        // Only a forum whose inbox already exists here as a regular file that passes CheckInbox
        // gets the conversation.
        if (!std::filesystem::is_regular_file(inbox, error) || !CheckInbox(inbox).ok()) continue;
        std::size_t gave = 0, held = 0;
        Status put = PutBeforeEntries(inbox,
                                      [&, stamp = HundredthsSinceMidnight()](std::size_t inInbox) {
                                          held = inInbox;
                                          gave = recent.size() > held ? recent.size() - held : 0;
                                          std::string bytes;
                                          for (std::size_t at = 0; at < gave; ++at)
                                              bytes += EntryBytes(recent[at], stamp);
                                          return bytes;
                                      },
                                      {});
        if (!put.ok()) {
            log_->Line("cannot give " + Excerpt(inbox) +
                       " the recent conversation: " + Excerpt(put.cause()));
        } else if (gave > 0) {
            log_->Line(folder + " starts anew on " + Excerpt(forum) +
                       ": gave it the forum's last " + std::to_string(gave) +
                       " message(s) before the " + std::to_string(held) + " in its inbox");
        }
    }
}

// A failure of the records is said once, until they work again.
void RecentConversation::Said(const Status& status) {
    std::string said = status.ok() ? "" : status.cause();
    // said is empty on success, which resets told_, so the next failure is logged even if it
    // repeats an old one.
    if (!said.empty() && said != told_) {
        log_->Line(said + "; a new run of the program may miss the recent conversation");
    }
    told_ = said;
}

}  // namespace forumwright
