// What this machine has delivered of each origin's numbered entries, kept
// beside the done mark (NatsInbound.h), and the gaps it has seen in them.
//
// Every machine numbers its own entries (NatsOutbound.h) under a subject
// that its login alone may publish to, so an origin and a number name one
// entry: one delivered is never delivered again, a number beyond the next
// one shows that the ones between are missing, and a missing one that
// comes later fills its gap. An origin's count starts at the first number
// seen: a machine that joins, or an origin never heard of, has no gap. A
// new epoch of an origin (its outbox made anew) starts its count again.
//
// The record is written before each move of the done mark, so it is never
// behind the mark after a kill; it is synced only when a gap is mended, a
// second sync a batch costing more than it saves. It names the mark it was
// written for, and one behind the mark (a power cut undid it but not the
// mark), torn, or missing (a relay of an earlier version) is taken as
// none: each origin is counted afresh, and a gap is missed rather than one
// seen where there is none. One ahead of the mark counts what the inboxes
// hold already, as their writes are synced before it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/StateFile.h"
#include "storage/Status.h"

namespace forumwright {

// The record's size on disk: room for many origins with their gaps.
inline constexpr std::size_t kOriginRecordSize = 32 * 1024;
// The most runs of missing numbers kept for one origin; an older one is
// given up (said) rather than kept for ever.
inline constexpr std::size_t kMaxGaps = 16;

class OriginCounts {
  public:
    // One origin: its epoch, the highest number delivered, and the runs of
    // missing numbers below it (first to last, by first).
    struct Origin {
        std::string epoch;
        std::uint64_t through = 0;
        std::map<std::uint64_t, std::uint64_t> missing;
    };
    using Say = std::function<void(const std::string&)>;

    // Whether the entry `number` of `origin` in `epoch` is to be delivered:
    // false for one delivered already. Counts it, and says a gap it opens,
    // a gap it closes, and a run given up; `asking` adds to a gap's line
    // that its numbers are asked for.
    bool Count(const std::string& origin, const std::string& epoch, std::uint64_t number,
               const Say& say, bool asking = false);

    // `origin` says `last` is the last number it sent in `epoch`: what is
    // beyond the highest delivered here is missing, said as a gap is.
    // False when that changes nothing.
    bool Announced(const std::string& origin, const std::string& epoch, std::uint64_t last,
                   const Say& say, bool asking);

    // Gives up the numbers of `runs` that `origin` in `epoch` misses, each
    // run said once, as lost: its origin no longer has them.
    void Lost(const std::string& origin, const std::string& epoch,
              const std::map<std::uint64_t, std::uint64_t>& runs, const Say& say);
    // Whether `origin` in `epoch` misses `number`.
    bool Misses(const std::string& origin, const std::string& epoch, std::uint64_t number) const;

    const std::map<std::string, Origin>& Origins() const { return origins_; }
    std::string Text() const;
    static std::optional<OriginCounts> FromText(const std::string& text);

  private:
    // Notes that `origin` of `name` misses the numbers after its highest up
    // to `last`, and says so with `why`.
    static void Missing(const std::string& name, Origin& origin, std::uint64_t last,
                        const std::string& why, const Say& say, bool asking);

    std::map<std::string, Origin> origins_;
};

// Reads the record `file` written for the done mark (`streamCreated`,
// `done`); a record for an earlier mark, torn or missing gives no counts,
// and `stale` says whether there was one. Failed when it cannot be read.
Result<OriginCounts> ReadOriginRecord(const StateFile& file, std::int64_t streamCreated,
                                      std::uint64_t done, bool& stale);

// Writes `counts` into `file` for the done mark (`streamCreated`, `done`),
// without waiting for the disk (StateFile::Record).
Status RecordOrigins(StateFile& file, const OriginCounts& counts, std::int64_t streamCreated,
                     std::uint64_t done);

}  // namespace forumwright
