// The record of a batch that Delivery has in hand (see Delivery.h): how far
// each inbox has come in it, and the append begun on one of them, so that a
// relay stopped or killed gives the batch, on its restart, only to the
// inboxes that lack it.
//
// Text lines ending in LF; the bytes of a begun append follow its line as
// they are:
//
//   <scope> <last number>
//   (an empty line)
//   from <first number>
//   <number> <inbox>             one line per inbox: the last entry it holds
//   begun <number> <device> <inode> <size> <length> <inbox>
//   <length bytes>
//
// An earlier version's record names one entry, "<scope> <number>", then the
// folders done with it, one a line. A record cut short by a failed write
// ends at its last whole line; a begun append whose bytes were cut short
// had not begun.
//
// The record is written in place and never synced (RewriteRecord under
// Lasts::Kill): a power cut may undo it, and the batch, not yet marked
// done, then comes again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/File.h"
#include "storage/Status.h"

namespace forumwright {

// An append of several entries that was begun: where, and its bytes.
struct BegunAppend {
    std::string inbox;
    std::uint64_t number = 0;  // the last entry it writes
    AppendStart start;
    std::string bytes;
};

struct KeptEntryRecord {
    std::string scope;
    std::uint64_t last = 0;   // the batch's last number
    std::uint64_t first = 0;  // its first; `last` in an earlier version's record
    // Each inbox (or, in an earlier version's record, each folder) and the
    // number of the last entry it holds.
    std::vector<std::pair<std::string, std::uint64_t>> through;
    std::optional<BegunAppend> begun;
};

// The record's bytes.
std::string KeptEntryText(const KeptEntryRecord& record);

// The record that `text` holds, in either version's shape; nothing when
// its first line names no batch.
std::optional<KeptEntryRecord> ParseKeptEntry(std::string_view text);

// Replaces the record at `path` by `record`, in place and unsynced.
Status WriteKeptEntry(const std::string& path, const KeptEntryRecord& record);

// The record at `path`. Failed when it is missing, unreadable (a link
// included) or names no batch.
Result<KeptEntryRecord> ReadKeptEntry(const std::string& path);

}  // namespace forumwright
