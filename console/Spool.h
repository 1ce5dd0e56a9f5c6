// The relay's spool: the queue taken whole, then handed out entry by entry.
//
// Dropping the first entry of the queue copies the rest of it, so a backlog
// of N entries drained one drop at a time writes O(N^2) bytes. Instead the
// spool takes the whole queue in one step and remembers how far it got:
//
//   1. Under the queue's lock (FileLock.h), while the queue is not empty,
//      write the next serial number to the mark with offset 0, durably;
//      then rename the queue to the spool file and sync the folder. The
//      program's next append finds no queue and creates a new one, and an
//      appender that waited for the lock sees the name gone and starts again
//      on the new file, as the lock protocol has it.
//   2. Hand out the spool's entries in file order. Once an entry is done,
//      its end goes into the mark (one pwrite of a few bytes, fdatasync), so
//      each entry costs the bytes delivered plus one small overwrite.
//   3. A spool read to its end is removed, and the queue taken again.
//
// The mark is "<serial> <offset>\n", both 16 upper-case hexadecimal digits,
// rewritten in place at offset 0: one write within one sector, which the
// disk writes whole or not at all. Whenever a spool exists the mark holds
// its serial, since a serial is written before its spool gets its name and
// changes only when no spool exists. A kill at any moment therefore leaves
// either the queue as it was or a spool with a mark that names the first
// entry not yet done: only the entry in hand can be handed out again, with
// the same identity.
//
// Why not the alternatives: dropping in batches of K entries still writes
// O(N^2/K) bytes and repeats up to K entries after a crash; keeping an
// offset into the queue itself needs a truncation that no single write can
// tie to the offset, and lets the queue grow for as long as the program
// keeps sending.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "storage/FileLock.h"

namespace forumwright {

// One queue entry held by the spool. (serial, offset) names it for good:
// the same entry is handed out under the same pair after any crash or
// restart, and no other entry ever gets that pair while the mark file lasts.
struct SpooledEntry {
    std::uint64_t serial = 0;  // which take of the queue; rises by one per take
    std::uint64_t offset = 0;  // where the entry starts in its spool
    std::uint64_t end = 0;     // where the entry after it starts
    std::string text;          // as ReadFirstEntry gives it
};

class Spool {
  public:
    // The spool of the queue file `queue`; its files lie beside the queue
    // ("Spool.POF" and "Spool.mark"). The caller keeps every other user of
    // this queue's spool out (the relay holds the queue folder's lock), and
    // `log` must outlive the Spool. Touches no file until Next().
    Spool(std::string queue, std::ostream& log);

    // What Next() found.
    struct Next {
        std::optional<SpooledEntry> entry;  // the first entry not yet done
        std::string error;  // why neither the spool nor the queue could be read or taken
    };

    // The first entry not yet marked done: from the spool left by this or an
    // earlier run, else from the queue, which is taken whole when the spool
    // is used up. Gives the same entry again until it is marked done. No
    // entry and no error: the spool is used up and the queue empty or
    // missing. An error leaves every file as it was; call again later. A
    // mark that cannot be read while a spool exists is logged, and that
    // spool is handed out again from its start: repeats, but nothing lost.
    Next TakeNext();

    // Records durably that `entry`, the one TakeNext() gave last, is done,
    // so that it is never handed out again. Gives why it failed (the entry
    // is then still the next one), or the empty text.
    std::string MarkDone(const SpooledEntry& entry);

  private:
    std::string LoadMark();
    std::string WriteMark(std::uint64_t serial, std::uint64_t offset);
    std::string OpenSpool();
    std::string TakeQueue(bool& taken);

    std::string queue_;
    std::string folder_;
    std::string spoolPath_;
    std::string markPath_;
    std::ostream* log_;
    OpenFile mark_;
    OpenFile spool_;
    // What the mark holds: the serial of the spool (or of the last one) and
    // the offset of its first entry not yet done.
    std::uint64_t serial_ = 0;
    std::uint64_t offset_ = 0;
    bool markValid_ = false;
};

}  // namespace forumwright
