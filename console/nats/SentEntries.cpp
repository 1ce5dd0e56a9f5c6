/*
 * Keeps a log of sent entries in one append-only file, guarded by lock_. Keep appends each entry
 * as a header line plus its payload; when an hour has passed since the last Prune, it first
 * rewrites the file without expired entries, and Open prunes once at the start. Find reads the
 * whole file, filters it by epoch and number runs, and reports the numbers asked for and not found
 * as runs.
 */
#include "console/nats/SentEntries.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "console/nats/Subjects.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

constexpr auto kPruneEvery = std::chrono::hours(1);

struct Stored {
    std::string epoch;
    std::int64_t time = 0;
    SentEntries::Entry entry;
};

// The entries of the file's text, oldest first; a torn last one is left out.
std::vector<Stored> Parse(const std::string& text) {
    std::vector<Stored> stored;
    // Each record is a header line, then exactly `length` payload bytes, then a newline; the
    // length lets a payload carry its own newlines, as "one\r\nline" does.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::istringstream head(text.substr(at, end - at));
        Stored one;
        std::string forum;
        std::size_t length = 0;
        // Parsing stops at the first record whose header or length does not fit, so a write torn
        // by a kill drops that record and everything after it.
        if (!(head >> one.epoch >> one.entry.number >> one.time >> forum >> length)) break;
        std::optional<std::string> name = BytesFromHex(forum);
        if (!name || end + 1 + length + 1 > text.size()) break;
        one.entry.forumName = std::move(*name);
        one.entry.payload = text.substr(end + 1, length);
        stored.push_back(std::move(one));
        at = end + 1 + length + 1;
    }
    return stored;
}

std::string Text(const Stored& stored) {
    return stored.epoch + " " + std::to_string(stored.entry.number) + " " +
           std::to_string(stored.time) + " " + HexBytes(stored.entry.forumName) + " " +
           std::to_string(stored.entry.payload.size()) + "\n" + stored.entry.payload + "\n";
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// upper_bound finds the first run that starts after `number`, so only the run before it can hold
// it: with runs 1-2 and 5-7, the number 6 falls in 5-7, while 3 is checked against 1-2 and is out.
bool Within(const NumberRuns& runs, std::uint64_t number) {
    auto run = runs.upper_bound(number);
    return run != runs.begin() && number <= std::prev(run)->second;
}

}  // namespace

SentEntries::SentEntries(std::string path, std::chrono::seconds keep)
    : path_(std::move(path)), keep_(keep) {}

Status SentEntries::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    return Prune();
}

Status SentEntries::Prune() {
    pruned_ = std::chrono::steady_clock::now();
    Result<std::string> text = ReadRecord(path_);
    // A file that does not exist yet is not an error: nothing has been kept.
    if (!text.ok() && text.status().error() == ENOENT) return Status::Ok();
    if (!text.ok()) return text.status();
    std::int64_t oldest = Now() - keep_.count();
    std::string kept;
    for (const Stored& stored : Parse(*text)) {
        if (stored.time >= oldest) kept += Text(stored);
    }
    // Equal sizes mean nothing expired and there is no torn tail, so the file is left untouched;
    // otherwise it is replaced by the kept records written out again.
    if (kept.size() == text->size()) return Status::Ok();
    return ReplaceRecord(path_, kept, Lasts::Kill);
}

Status SentEntries::Keep(std::string_view epoch, const std::vector<Entry>& entries) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::chrono::steady_clock::now() - pruned_ > kPruneEvery) {
        if (Status pruned = Prune(); !pruned.ok()) return pruned;
    }
    std::string text;
    std::int64_t now = Now();
    for (const Entry& entry : entries) text += Text(Stored{std::string(epoch), now, entry});
    Result<OpenFile> file = OpenRecord(path_, O_WRONLY | O_APPEND | O_CREAT, Lasts::Kill);
    if (!file.ok()) return file.status();
    if (!WriteAll(file->Get(), text)) return Status::SystemFailed("cannot write " + path_);
    return Status::Ok();
}

std::vector<SentEntries::Entry> SentEntries::Find(std::string_view epoch, const NumberRuns& wanted,
                                                  NumberRuns& lost) {
    std::vector<Entry> found;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Result<std::string> text = ReadRecord(path_);
        if (text.ok()) {
            for (Stored& stored : Parse(*text)) {
                if (stored.epoch == epoch && Within(wanted, stored.entry.number)) {
                    found.push_back(std::move(stored.entry));
                }
            }
        }
    }
    // One of each number, in order; the numbers wanted and not found, as runs.
    std::ranges::stable_sort(found, {}, &Entry::number);
    // stable_sort keeps file order among equal numbers, so unique keeps the copy that was stored
    // first.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Entry& a, const Entry& b) { return a.number == b.number; }),
                found.end());
    // Walks each run against the sorted found numbers: for wanted 2-6 with 2, 4 and 5 found, 3-3
    // is lost when 4 is reached and 6-6 after the loop.
    for (auto [first, last] : wanted) {
        std::uint64_t next = first;
        auto at = std::ranges::lower_bound(found, first, {}, &Entry::number);
        for (; at != found.end() && at->number <= last; ++at) {
            if (at->number > next) lost[next] = at->number - 1;
            next = at->number + 1;
        }
        if (next <= last) lost[next] = last;
    }
    return found;
}

}  // namespace forumwright
