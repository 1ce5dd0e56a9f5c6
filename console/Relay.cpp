#include "console/Relay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "console/SpreadLine.h"
#include "forum/Poll.h"
#include "storage/File.h"

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

// ASCII only, whatever the locale: a byte of a multi-byte character never
// matches another.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

// The start of a text's first line, fit for a one-line log.
std::string Excerpt(std::string_view text) {
    std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    std::string excerpt;
    for (char c : line.substr(0, kExcerptLength)) {
        excerpt += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return line.size() > kExcerptLength ? excerpt + "..." : excerpt;
}

// Why an entry must not be appended to `path`, or empty when it may be. An
// inbox is a plain file; appending to a folder, a pipe or a program would do
// harm or hang.
std::string Refusal(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if ((status.st_mode & 0111) != 0) return "an executable file";
    return {};
}

}  // namespace

std::string InboxFile(const std::string& folder, const std::string& forumName) {
    std::string exact = folder + "/" + forumName;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) return exact;
    std::optional<std::string> match;
    for (std::filesystem::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        std::string name = file->path().filename().string();
        if (EqualIgnoringAsciiCase(name, forumName) && (!match || name < *match)) match = name;
    }
    return match ? folder + "/" + *match : exact;
}

Relay::Relay(std::string queue, std::vector<std::string> folders, std::ostream& log)
    : folders_(std::move(folders)), log_(&log), spool_(std::move(queue), log) {}

Step Relay::Next() {
    Spool::Next next = spool_.TakeNext();
    if (!next.error.empty()) {
        LogOnce(next.error);
        return Step::Stuck;
    }
    if (!next.entry) return Step::Idle;
    const SpooledEntry& entry = *next.entry;
    bool repeat =
        unmarked_ && unmarked_->serial == entry.serial && unmarked_->offset == entry.offset;
    bool delivered = repeat || Deliver(entry.text);
    std::string error = spool_.MarkDone(entry);
    if (!error.empty()) {
        LogOnce(error);
        unmarked_ = entry;
        return Step::Stuck;
    }
    unmarked_.reset();
    lastError_.clear();
    return delivered ? Step::Delivered : Step::Skipped;
}

// A fault that lasts is logged when it starts, not at every retry.
void Relay::LogOnce(const std::string& error) {
    if (error != lastError_) *log_ << "uvo-console: " << error << "\n";
    lastError_ = error;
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
            inbox = InboxFile(folder, line->forumName);
            refusal = Refusal(inbox);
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
