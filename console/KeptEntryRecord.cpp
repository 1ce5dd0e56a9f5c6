/*
 * Turns a KeptEntryRecord into the text its header describes and back, and writes or reads that
 * text at a path. KeptEntryText always writes the current shape, while ParseKeptEntry also takes
 * the earlier one. ParseKeptEntry reads through NextLine, which keeps a shared offset and drops
 * any line with no LF, so a record cut short loses only its torn tail.
 */
#include "console/KeptEntryRecord.h"

#include <charconv>
#include <utility>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

constexpr std::string_view kFrom = "from ";
constexpr std::string_view kBegun = "begun ";

// The next line of `text` from `at` on, moving `at` past it; nothing for a
// last line that a failed write cut short.
std::optional<std::string_view> NextLine(std::string_view text, std::size_t& at) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// "<number> <rest>": the number, and the rest in `rest`.
std::optional<std::uint64_t> LeadingNumber(std::string_view line, std::string_view& rest) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    // A number that fills the whole line, or is not followed by a space, fails: "300 2049" gives
    // 300 with rest "2049", but "300" alone gives nothing.
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
        return std::nullopt;
    }
    rest = line.substr(static_cast<std::size_t>(end - line.data()) + 1);
    return number;
}

// The begun append of `line` ("begun ..." less its first word), whose bytes
// start at `at` in `text`; nothing when a number is wrong or the bytes were
// cut short.
std::optional<BegunAppend> ParseBegun(std::string_view line, std::string_view text,
                                      std::size_t at) {
    BegunAppend begun;
    std::uint64_t length = 0;
    // The fields are read in the order KeptEntryText writes them; passing `line` as its own `rest`
    // eats one number at a time, so what stays after the fifth is the inbox, which may hold
    // spaces.
    for (std::uint64_t* field :
         {&begun.number, &begun.start.device, &begun.start.inode, &begun.start.size, &length}) {
        std::optional<std::uint64_t> number = LeadingNumber(line, line);
        if (!number) return std::nullopt;
        *field = *number;
    }
    // `at` already points past the begun line, so this checks that `length` bytes remain: "begun 5
    // 1 2 3 9 ..." followed by "--- E" has 5 of the 9 bytes, so the append had not begun.
    if (text.size() - at < length) return std::nullopt;
    begun.inbox = line;
    begun.bytes = text.substr(at, length);
    return begun;
}

}  // namespace

std::string KeptEntryText(const KeptEntryRecord& record) {
    std::string text = record.scope + " " + std::to_string(record.last) + "\n\n" +
                       std::string(kFrom) + std::to_string(record.first) + "\n";
    for (const auto& [inbox, number] : record.through)
        text += std::to_string(number) + " " + inbox + "\n";
    if (const std::optional<BegunAppend>& begun = record.begun) {
        text += std::string(kBegun) + std::to_string(begun->number) + " " +
                std::to_string(begun->start.device) + " " + std::to_string(begun->start.inode) +
                " " + std::to_string(begun->start.size) + " " +
                std::to_string(begun->bytes.size()) + " " + begun->inbox + "\n" + begun->bytes;
    }
    return text;
}

std::optional<KeptEntryRecord> ParseKeptEntry(std::string_view text) {
    std::size_t at = 0;
    std::optional<std::string_view> line = NextLine(text, at);
    // The last space splits the line, so the scope may hold spaces: "spool 9 300" gives scope
    // "spool 9" and last 300.
    std::size_t space = line ? line->rfind(' ') : std::string_view::npos;
    KeptEntryRecord record;
    if (space == std::string_view::npos ||
        std::from_chars(line->data() + space + 1, line->data() + line->size(), record.last).ec !=
            std::errc()) {
        return std::nullopt;
    }
    record.scope = line->substr(0, space);
    record.first = record.last;
    line = NextLine(text, at);
    std::string_view rest;
    // A non-empty second line means the earlier shape, where every remaining line is a folder done
    // with the one entry `last`.
    if (line && !line->empty()) {
        for (; line; line = NextLine(text, at)) record.through.emplace_back(*line, record.last);
    } else if ((line = NextLine(text, at)) && line->starts_with(kFrom)) {
        // If the number after "from" does not parse, `first` keeps the value `last` gave it.
        std::from_chars(line->data() + kFrom.size(), line->data() + line->size(), record.first);
        while ((line = NextLine(text, at)) && !line->starts_with(kBegun)) {
            // Lines without a leading number and a space are passed over.
            if (std::optional<std::uint64_t> number = LeadingNumber(*line, rest)) {
                record.through.emplace_back(rest, *number);
            }
        }
    }
    if (line && line->starts_with(kBegun)) {
        // A begun line that fails to parse leaves `begun` empty, but the rest of the record is
        // still returned.
        record.begun = ParseBegun(line->substr(kBegun.size()), text, at);
    }
    return record;
}

Status WriteKeptEntry(const std::string& path, const KeptEntryRecord& record) {
    return RewriteRecord(path, KeptEntryText(record), Lasts::Kill);
}

Result<KeptEntryRecord> ReadKeptEntry(const std::string& path) {
    // Like every state file of the relay, it is not read through a link.
    Result<std::string> read = ReadRecord(path);
    if (!read.ok()) return read.status();
    std::optional<KeptEntryRecord> record = ParseKeptEntry(*read);
    // Only a first line with no space followed by a number gets here.
    if (!record) return Status::Failed(path + " names no batch");
    return std::move(*record);
}

}  // namespace forumwright
