#include "console/Relay.h"

#include <cctype>
#include <exception>
#include <system_error>
#include <utility>

#include "console/SpreadLine.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

// The start of a text's first line, fit for a one-line log.
std::string Excerpt(std::string_view text) {
    std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    std::string excerpt;
    for (char c : line.substr(0, kExcerptLength)) {
        excerpt += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return line.size() > kExcerptLength ? excerpt + "..." : excerpt;
}

}  // namespace

Relay::Relay(Places places, std::vector<std::string> folders, std::ostream& log)
    : places_(std::move(places)), folders_(std::move(folders)), log_(&log) {}

Step Relay::Next() {
    FirstEntry seen = ReadFirstEntry(places_.QueueFile);
    if (seen.length == 0) return Step::Idle;
    bool repeat = undropped_ == seen;
    bool delivered = repeat || Deliver(seen.text);
    if (DropFirstEntry(places_.QueueFile, seen, places_.WorkDir) == DropResult::Failed) {
        if (!repeat) {
            *log_ << "uvo-console: cannot drop a delivered entry from " << places_.QueueFile
                  << "\n";
        }
        undropped_ = std::move(seen);
        return Step::Stuck;
    }
    undropped_.reset();
    return delivered ? Step::Delivered : Step::Skipped;
}

bool Relay::Deliver(const std::string& entryText) {
    std::optional<SpreadLine> line = ParseSpreadLine(entryText);
    if (!line) {
        *log_ << "uvo-console: skipped an entry that is not a SPREAD line: \"" << Excerpt(entryText)
              << "\"\n";
        return false;
    }
    if (!IsInboxName(line->forumName)) {
        *log_ << "uvo-console: skipped an entry for the forum name \"" << Excerpt(line->forumName)
              << "\", which names no inbox\n";
        return false;
    }
    bool everywhere = true;
    for (const std::string& folder : folders_) {
        std::string inbox = folder + "/" + line->forumName;
        std::string refusal;
        try {
            inbox = InboxPath(folder, line->forumName);
            refusal = InboxRefusal(inbox);
            if (refusal.empty()) AppendEntry(inbox, line->payload);
        } catch (const std::system_error& failure) {
            refusal = failure.code().message();
        } catch (const std::exception& failure) {
            refusal = failure.what();
        }
        if (refusal.empty()) continue;
        *log_ << "uvo-console: skipped an entry for " << Excerpt(inbox) << ": " << Excerpt(refusal)
              << "\n";
        everywhere = false;
    }
    return everywhere;
}

}  // namespace forumwright
