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

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

// ASCII only, whatever the locale: a byte of a multi-byte character never
// matches another.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::string Excerpt(std::string_view text) {
    std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    std::string excerpt;
    for (char c : line.substr(0, kExcerptLength)) {
        excerpt += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return line.size() > kExcerptLength ? excerpt + "..." : excerpt;
}

namespace {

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

bool SameFile(const FirstEntry& a, const FirstEntry& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool StillFirst(const std::string& path, const FirstEntry& seen) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && status.st_dev == seen.device &&
           status.st_ino == seen.inode;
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
    : queue_(std::move(queue)), folders_(std::move(folders)), log_(&log) {}

Step Relay::Next() {
    FirstEntry seen = ReadFirstEntry(queue_);
    if (seen.length == 0) return Step::Idle;
    bool repeat = undropped_ && SameFile(*undropped_, seen) && undropped_->text == seen.text;
    bool delivered = repeat || Deliver(seen.text);
    DropFirstEntry(queue_, seen);
    // A drop replaces the queue by a new file; the same file means it failed.
    if (StillFirst(queue_, seen)) {
        if (!repeat) *log_ << "uvo-console: cannot drop a delivered entry from " << queue_ << "\n";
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
    return !AppendToInboxes(folders_, line->forumName, line->payload, *log_).failed;
}

Appended AppendToInboxes(const std::vector<std::string>& folders, const std::string& forumName,
                         std::string_view payload, std::ostream& log,
                         const std::function<bool(const std::string& inbox)>& takes) {
    Appended appended;
    for (const std::string& folder : folders) {
        std::string inbox = folder + "/" + forumName;
        std::string refusal;
        try {
            inbox = InboxFile(folder, forumName);
            if (takes && !takes(inbox)) continue;
            refusal = Refusal(inbox);
            if (refusal.empty()) AppendEntry(inbox, payload);
        } catch (const std::system_error& failure) {
            refusal = failure.code().message();
        } catch (const std::exception& failure) {
            refusal = failure.what();
        }
        if (refusal.empty()) {
            ++appended.inboxes;
            continue;
        }
        log << "uvo-console: skipped an entry for " << Excerpt(inbox) << ": " << Excerpt(refusal)
            << "\n";
        appended.failed = true;
    }
    return appended;
}

}  // namespace forumwright
