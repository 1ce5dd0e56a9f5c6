// What the relay on one machine gives each new run of the program: the
// last messages it delivered into each forum, kept in a record of its own
// beside the queue, put into a folder's inboxes once the run of the program
// there has ended (ProgramRun.h), before what each inbox holds, less what
// it holds already (PutBeforeEntries), as the relay across machines does
// from its stream (NatsHistory.h). A run first seen is only recorded, so a
// restart of the relay alone gives nothing again.
//
// The records, beside the queue. `Local.recent`: the messages delivered,
// oldest first, each a line "--- " and its forum (upper-cased, in
// hexadecimal), then its payload's lines, each ended by CR LF; appended to
// and synced whenever the relay runs out of work (a kill before that leaves
// the last messages out of the next run's conversation), and cut to the last
// of each forum, whole, once it holds twice as many. `Local.runs`: a line "<folder> <run>" for each
// folder, the folder in hexadecimal, the run last seen in it ("-": none),
// replaced whole at each change.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/RelayLog.h"
#include "storage/Status.h"

namespace forumwright {

// The records' names, beside the queue.
inline constexpr std::string_view kRecentRecordName = "Local.recent";
inline constexpr std::string_view kRunsRecordName = "Local.runs";

// How many of a forum's last messages a new run gets.
inline constexpr std::size_t kRecentMessages = 100;

class RecentConversation {
  public:
    // Reads the records in `recordFolder`; one that cannot be read is said
    // in `log`, and the relay goes on without it. `log` must outlive the
    // value.
    RecentConversation(const std::string& recordFolder, std::vector<std::string> folders,
                       RelayLog& log);

    // Keeps `payload`, just delivered into the forum `forumName`; it goes
    // into the record at the next NoticeRuns().
    void Delivered(const std::string& forumName, std::string_view payload);

    // Records what was delivered since the last call, then gives each folder
    // whose run of the program ended since the last look the recent
    // conversation of every forum whose inbox it holds. For a relay out of
    // work.
    void NoticeRuns();

  private:
    void ReadRecent();
    void ReadRuns();
    void Give(const std::string& folder);
    void SaveRecent();
    void SaveRuns();
    void Said(const Status& status);

    std::string recentPath_;
    std::string runsPath_;
    std::size_t written_ = 0;  // messages in the record, kept or not, and unsaved
    std::string unsaved_;      // the record's bytes of what was delivered since the last save
    std::vector<std::string> folders_;
    RelayLog* log_;
    std::map<std::string, std::deque<std::string>> recent_;  // by upper-cased forum, oldest first
    std::map<std::string, std::string> runs_;                // by folder
    std::string told_;  // the last failure said, not said again
};

}  // namespace forumwright
