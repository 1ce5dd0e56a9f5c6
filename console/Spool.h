// The relay's spools: the queue taken whole, then handed out entry by entry.
// A crash repeats at most the entry in hand, a power cut the entries done
// since the mark was last synced; nothing is lost. The design, and why not
// the alternatives, is in docs/how-it-works.md ("The spool and its mark").
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/StateFile.h"
#include "storage/OpenFile.h"
#include "storage/Status.h"

namespace forumwright {

// One queue entry held by a spool. (serial, offset) names it for good: the
// same entry is handed out under the same pair after a kill or a restart,
// and no other entry ever gets that pair while the mark file lasts.
struct SpooledEntry {
    std::uint64_t serial = 0;  // which take of the queue; rises by one per take
    std::uint64_t offset = 0;  // where the entry starts in its spool
    std::uint64_t end = 0;     // where the entry after it starts
    std::string text;          // as ReadFirstEntry gives it
};

// The serials of the spools in `folder`, lowest first, or why the folder
// cannot be listed.
Result<std::vector<std::uint64_t>> SpoolSerials(const std::string& folder);

class Spool {
  public:
    // The spools of the queue file `queue`; they and their mark lie beside
    // the queue. The caller keeps every other user of this queue's spools out
    // (the relay holds the queue folder's lock), and `log` must outlive the
    // Spool. Touches no file until TakeNext().
    Spool(std::string queue, RelayLog& log);
    // Syncs the last mark written.
    ~Spool();
    Spool(Spool&&) = default;
    Spool& operator=(Spool&&) = default;

    // The first entry not yet marked done: from the oldest spool left by this
    // or an earlier run, else from the queue, which is taken whole once every
    // spool is used up. Gives the same entry again until it is marked done.
    // No entry: the spools are used up and the queue empty or missing.
    // Failed when neither the spool nor the queue could be read or taken,
    // with every file left as it was; call again later. A mark
    // that cannot be read, or points past its spool's end, is logged, and
    // the spools are handed out again from their start: repeats, but
    // nothing lost.
    Result<std::optional<SpooledEntry>> TakeNext();

    // The entries right after `entry` in the same spool, read ahead in one
    // pass without taking anything: up to `count`, and no more once their
    // texts hold `bytes`; fewer at the spool's end, none when it cannot be
    // read. Lets a caller hand on several entries before marking the last
    // one.
    std::vector<SpooledEntry> EntriesAfter(const SpooledEntry& entry, std::size_t count,
                                           std::size_t bytes);

    // Records that `entry`, the one TakeNext() gave last or one read ahead
    // of it by EntriesAfter(), is done, and so is every entry before it, so
    // that none is handed out again; a crash of the process keeps the record,
    // a power cut once the mark is synced (see above). On failure the
    // entries are still the next ones.
    Status MarkDone(const SpooledEntry& entry);

  private:
    Status LoadMark();
    Status WriteMark(std::uint64_t serial, std::uint64_t offset);
    Status SyncMark();
    Status OpenOldestSpool();
    Status TakeQueue();

    std::string queue_;
    std::string folder_;
    std::string markPath_;
    RelayLog* log_;
    std::optional<StateFile> mark_;
    // What the mark holds: a spool's serial and the end of its last entry
    // done; damaged when it held something else.
    std::uint64_t markSerial_ = 0;
    std::uint64_t markOffset_ = 0;
    bool markDamaged_ = false;
    bool markSynced_ = true;
    // The spool in hand, its first entry not yet done, and whether its name
    // is known to be durable.
    OpenFile spool_;
    std::string spoolPath_;
    std::uint64_t spoolSerial_ = 0;
    std::uint64_t offset_ = 0;
    bool folderSynced_ = false;
    std::uint64_t highestSerial_ = 0;
    // The spools an earlier run left, not yet taken up, oldest first, once
    // the folder was listed.
    std::deque<std::uint64_t> left_;
    bool listed_ = false;
};

}  // namespace forumwright
