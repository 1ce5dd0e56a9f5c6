// The relay's spools: the queue taken whole, then handed out entry by entry.
//
// Dropping the first entry of the queue copies the rest of it, so a backlog
// of N entries drained one drop at a time writes O(N^2) bytes. Instead the
// relay takes the whole queue in one step and remembers how far it got:
//
//   1. Under the queue's lock (FileLock.h), while the queue is not empty,
//      rename it to "Spool<serial>.POF" (Names.h), the serial one above any
//      seen so far. The program's next append finds no queue and creates a
//      new one, and an appender that waited for the lock sees the name gone
//      and starts again on the new file, as the lock protocol has it.
//   2. Hand out the spool's entries in file order. Once an entry is done,
//      "<serial> <end>" goes into the mark "Spool.mark" (one pwrite of a few
//      bytes within one sector), so each entry costs the bytes delivered
//      plus one small overwrite. The mark is synced (fdatasync) when nothing
//      is left to hand out, before a spool read to its end is removed, and
//      when the Spool ends: not once per entry, which would double the
//      syncs of a delivery that syncs each entry already.
//   3. A spool read to its end is removed, and the oldest spool left, or
//      else the queue, comes next.
//
// On a restart the spools are taken up in the order of their serials: the
// one the mark names from the mark's offset, a newer one from its start, an
// older one (done, its removal lost) not at all. So a crash of the relay at
// any moment hands out again at most the entry in hand, under the same
// identity: a mark written is kept by the system even if the process dies
// at once. A power cut can also undo the marks not yet synced, and then
// hands out again, under the same identities, the entries done since the
// last synced mark: repeats, never a loss, since each entry was delivered
// (and synced) before its mark was written. The mark naming a spool is
// synced before that spool is removed, so a serial is never used twice. The
// rename is made durable (a sync of the folder) before the mark first moves
// past a spool's second entry: if a power cut undoes the rename, the queue
// comes back whole, and only its first entry can have been marked done.
//
// Why not the alternatives: dropping in batches of K entries still writes
// O(N^2/K) bytes and repeats up to K entries after a crash; keeping an
// offset into the queue itself needs a truncation that no single write can
// tie to the offset, and lets the queue grow for as long as the program
// keeps sending; one spool name for every take needs the mark rewritten and
// synced before each take, two more syncs per lone entry.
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
