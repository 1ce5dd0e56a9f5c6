// One entry into the inboxes of the served folders, and what becomes of it
// when an inbox cannot take it. Both relays hand each entry to a Delivery
// and only react to what it says.
//
// A refusal that lasts skips that inbox for the entry; a failure that may
// pass keeps the entry, and the whole relay waits on it; entries go in
// batches, and a restart gives a batch only to the inboxes that lack it.
// The design is in docs/how-it-works.md ("One entry into the inboxes").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/KeptEntryRecord.h"
#include "console/RelayLog.h"
#include "storage/File.h"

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
    // InboxPath finds it, keeping the record of a kept or half-written
    // batch at `recordPath` (none when empty). Touches no file until
    // Deliver().
    explicit Delivery(std::vector<std::string> folders, Backoff backoff = {},
                      std::string recordPath = {});

    enum class Fate {
        Delivered,  // every inbox it goes to took it
        Skipped,    // done, but at least one inbox refused some of it for good (logged)
        Waiting,    // kept: an inbox may take it later; give it again after RetryIn()
    };
    struct Outcome {
        Fate result = Fate::Delivered;
        int reached = 0;  // entries that went into at least one inbox, over every try
    };

    // One entry of a batch: its number, growing from batch to batch (a
    // stream sequence, a spool offset), its forum and its payload, which
    // must outlive the call.
    struct Entry {
        std::uint64_t number = 0;
        std::string forumName;
        std::string_view payload;
    };

    // Appends each of `entries` as one entry to the inbox of its forum in
    // each folder whose inbox path `takes` accepts (every folder when
    // `takes` is empty), leaving out what an inbox holds already, logging
    // to `log` each lasting refusal, the start of a wait and its end. The
    // batch is known by `scope` (a stream, a spool) and its last number.
    // While that batch waits and its retry time has not come, tries nothing
    // and gives Waiting.
    Outcome Deliver(const std::string& scope, const std::vector<Entry>& entries, RelayLog& log,
                    const std::function<bool(const std::string& inbox,
                                             const std::string& forumName)>& takes = {});

    // The caller has recorded every entry up to `number` as done: what the
    // record says of them is no longer needed.
    void Finished(std::uint64_t number);

    // How long until the kept entry may be tried again; zero when none waits
    // or its time has come.
    std::chrono::milliseconds RetryIn() const;

    // The kept entry's inboxes and causes for a stop line ("an entry for
    // /home/ann/Agorant (no space left on device)"); empty when none waits.
    std::string Waiting() const;

  private:
    using Clock = std::chrono::steady_clock;

    // The entries of a batch that go into one inbox, by their index.
    struct InboxEntries {
        std::string inbox;
        std::vector<std::size_t> entries;
    };
    // An inbox that refused entries for good, and why.
    struct Refusal {
        std::string inbox;
        std::string why;
        std::vector<std::size_t> entries;
    };
    // What the tries of a batch met: lasting refusals, and the inboxes that
    // failed in a way that may pass, with their causes.
    struct Tries {
        std::vector<Refusal> refused;
        std::vector<std::pair<std::string, std::string>> failing;
    };

    void Begin(const std::string& scope, const std::string& id, std::uint64_t first,
               std::uint64_t last, std::size_t entries);
    std::vector<InboxEntries> InboxesOf(std::size_t folder,
                                        const std::vector<Entry>& entries) const;
    void Try(InboxEntries& mine, const std::vector<Entry>& entries, unsigned long stamp,
             Tries& tries);
    void Tell(const Tries& tries, RelayLog& log) const;
    int Reached() const;
    unsigned long NextStamp(bool several);
    void LoadRecord(const std::string& scope, std::uint64_t first);
    bool Holds(const std::string& inbox, std::size_t folder, std::uint64_t number) const;
    Status Append(const std::string& inbox, std::string_view bytes, std::uint64_t number,
                  bool record);
    void Settle();
    KeptEntryRecord KeptRecord(const BegunAppend* begun) const;
    void Record();
    void Forget();

    std::vector<std::string> folders_;
    Backoff backoff_;
    // The scope of the batches, and how far each inbox (or, in an earlier
    // version's record, each folder) has come in it.
    std::string scope_;
    std::map<std::string, std::uint64_t> through_;
    std::optional<BegunAppend> begun_;
    int unsettled_ = 0;  // why begun_ could not be looked for, an errno value
    // The batch in hand: its id, whether any inbox refused some of it, how
    // many inboxes each entry reached, and the inboxes that wait for it with
    // their causes, as last said.
    std::string id_;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    bool skipped_ = false;
    std::vector<int> reached_;
    std::vector<std::pair<std::string, std::string>> waiting_;
    std::vector<std::string> resumed_;  // inboxes that waited, then took it
    std::chrono::milliseconds pause_{0};
    Clock::time_point retryAt_{};
    // The stamp of the last write: a batch of several entries gets a later
    // one (AppendLanded).
    unsigned long stamp_ = ~0UL;
    // The record: where, whether an earlier run's was read, and whether one
    // is on disk.
    std::string recordPath_;
    bool recordRead_ = false;
    bool recorded_ = false;
    std::string recordedText_;
};

}  // namespace forumwright
