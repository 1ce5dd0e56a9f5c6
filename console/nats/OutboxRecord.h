// What names a machine's entries in the stream: the outbox's epoch and a
// secret key, kept in the outbox's state file (mode 0600) and never said.
//
// The server stores a publish once per message ID within its duplicate
// window, so an entry must keep its ID on every retry and after a crash.
// Every login that may read the stream sees the IDs stored there, so an ID
// that follows from the ones before (machine, epoch, serial, offset) lets
// any machine publish junk first under the next one, and the server then
// drops the real entry as a duplicate. An ID that is a keyed hash of the
// same numbers stays the same for the same entry and cannot be worked out
// by anyone without the key.
//
// A record written before there was a key holds the epoch alone: the relay
// that wrote it may have published the entries of the spools left beside
// the queue under the plain IDs, so those entries keep them (a key drawn
// now would store them twice). Only spools taken after the key was drawn
// have keyed IDs; `plainThrough` records where that starts.
//
// The record also holds the machine's count of its numbered entries: the
// number of the last entry the server confirmed, and where that entry is in
// the spools. It is written before the spool's mark moves past the entry,
// so an entry after it takes the next number, also after a crash, and one
// before it is known to be stored. A record without it (written before
// entries were numbered) counts from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/StateFile.h"
#include "storage/Status.h"

namespace forumwright {

inline constexpr std::size_t kKeySize = 32;

struct OutboxRecord {
    std::string epochText;  // the epoch as the record holds it, naming the WorkDir
    std::uint64_t epoch = 0;
    std::string key;  // kKeySize bytes
    // Spools with a serial up to this one keep the plain IDs; 0 for none.
    std::uint64_t plainThrough = 0;
    // The last numbered entry the server confirmed (its spool serial and
    // offset) and its number; all 0 before the first.
    std::uint64_t numberedSerial = 0;
    std::uint64_t numberedOffset = 0;
    std::uint64_t number = 0;
};

// Reads the record of `outbox`. What it lacks is drawn from the system's
// random source and made durable before this returns: a new epoch and key
// for a new or unreadable record, a key for one with the epoch alone, the
// spools found then in `queueFolder` keeping their plain IDs. Failed, with
// the cause, when the record cannot be read or written or no random bytes
// can be had; the key appears in no cause.
Status LoadOutboxRecord(StateFile& outbox, const std::string& queueFolder, OutboxRecord& record);

// Records in `record` and, durably, in `outbox` that the entry at `offset`
// of spool `serial` was confirmed with `number`. Failed, with the cause,
// when the record cannot be written.
Status RecordNumber(StateFile& outbox, OutboxRecord& record, std::uint64_t serial,
                    std::uint64_t offset, std::uint64_t number);

// The message ID of the entry at `offset` of spool `serial`, published by
// `machine` for the `again`th time under a new ID (0: its own ID). Plain
// for the spools that keep plain IDs, when `again` is 0; else the machine
// and 128 bits of HMAC-SHA-256 of the epoch, serial, offset and `again`
// under the key.
std::string EntryId(const OutboxRecord& record, std::string_view machine, std::uint64_t serial,
                    std::uint64_t offset, std::uint64_t again);

}  // namespace forumwright
