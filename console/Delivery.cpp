#include "console/Delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "storage/File.h"
#include "storage/FileLock.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

// The text of the record at `path`, empty where there is none. Like every
// state file of the relay, it is not read or written through a link.
std::string ReadRecord(const std::string& path) {
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::string text;
    char buffer[4096];
    for (ssize_t count; file && (count = ::read(file.Get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

bool WriteRecord(const std::string& path, const std::string& text) {
    OpenFile file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    return file &&
           ::write(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The whole lines of `text`: a last line that a failed write cut short
// could name another entry or folder, and is left out.
std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The cause as the log says it: strerror's words, the first letter lowered.
std::string Cause(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool MayPass(const std::error_code& code) {
    return (code.category() == std::generic_category() ||
            code.category() == std::system_category()) &&
           FailureMayPass(code.value());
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

bool FailureMayPass(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EROFS:
        case EINTR:
        case EWOULDBLOCK:
        case ENOLCK:
            return true;
        default:
            return false;
    }
}

Delivery::Delivery(std::vector<std::string> folders, Backoff backoff, std::string recordPath)
    : folders_(std::move(folders)), backoff_(backoff), recordPath_(std::move(recordPath)) {}

// Starts the record of entry `id`; an earlier run's record of it names the
// folders done with it already.
void Delivery::Begin(const std::string& id) {
    id_ = id;
    done_.clear();
    skipped_ = false;
    inboxes_ = 0;
    waiting_.clear();
    resumed_.clear();
    pause_ = std::chrono::milliseconds(0);
    if (recordPath_.empty() || recordRead_) return;
    recordRead_ = true;
    std::vector<std::string> lines = WholeLines(ReadRecord(recordPath_));
    recorded_ = true;  // or a part of one, or none: removed all the same
    if (lines.empty() || lines.front() != id) return Forget();  // of an entry done since
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        auto at = std::ranges::find(folders_, *line);
        if (at != folders_.end()) done_.insert(static_cast<std::size_t>(at - folders_.begin()));
    }
    recordedDone_ = done_.size();
}

// Writes the folders done with the kept entry, when they changed.
void Delivery::Record() {
    if (recordPath_.empty() || (recorded_ && recordedDone_ == done_.size())) return;
    std::string text = id_ + "\n";
    for (std::size_t at : done_) text += folders_[at] + "\n";
    bool written = WriteRecord(recordPath_, text);
    recorded_ = true;  // in part at least: removed once the entry is through
    recordedDone_ = written ? done_.size() : folders_.size() + 1;
}

void Delivery::Forget() {
    if (recorded_) std::remove(recordPath_.c_str());
    recorded_ = false;
}

Delivery::Outcome Delivery::Deliver(const std::string& id, const std::string& forumName,
                                    std::string_view payload, StatusLog& log,
                                    const std::function<bool(const std::string& inbox)>& takes) {
    if (id != id_ || waiting_.empty()) {
        Begin(id);
    } else if (RetryIn() > std::chrono::milliseconds(0)) {
        return {Result::Waiting, inboxes_};
    }
    std::vector<std::pair<std::string, std::string>> refused, failing;  // inbox, why
    for (std::size_t at = 0; at < folders_.size(); ++at) {
        if (done_.contains(at)) continue;
        std::string inbox = folders_[at] + "/" + forumName;
        std::string refusal;
        bool mayPass = false;
        try {
            inbox = InboxPath(folders_[at], forumName);
            if (takes && !takes(inbox)) continue;
            refusal = InboxRefusal(inbox);
            if (refusal.empty()) AppendEntry(inbox, payload);
        } catch (const std::system_error& failure) {
            refusal = failure.code().message();
            mayPass = MayPass(failure.code());
        } catch (const std::exception& failure) {
            refusal = failure.what();
        }
        bool waited =
            std::ranges::any_of(waiting_, [&](const auto& w) { return w.first == inbox; });
        if (mayPass) {
            failing.emplace_back(inbox, Cause(refusal));
            continue;
        }
        done_.insert(at);
        if (refusal.empty()) {
            ++inboxes_;
            if (waited) resumed_.push_back(inbox);
            continue;
        }
        refused.emplace_back(inbox, refusal);
        skipped_ = true;
    }
    for (const auto& [inbox, refusal] : refused) {
        log.Line("skipped an entry for " + Excerpt(inbox) + ": " + Excerpt(refusal) +
                 (inboxes_ > 0 ? "; it reached the " + std::to_string(inboxes_) + " other inbox(es)"
                               : ""));
    }
    if (!failing.empty()) {
        for (const auto& [inbox, cause] : failing) {
            if (std::ranges::find(waiting_, std::pair(inbox, cause)) == waiting_.end()) {
                log.Line("waiting: " + Excerpt(cause) + " for " + Excerpt(inbox) +
                         "; the entry is kept");
            }
        }
        waiting_ = std::move(failing);
        Record();
        pause_ = pause_ == std::chrono::milliseconds(0) ? backoff_.first
                                                        : std::min(2 * pause_, backoff_.longest);
        retryAt_ = Clock::now() + pause_;
        return {Result::Waiting, inboxes_};
    }
    for (const std::string& inbox : resumed_) {
        log.Line("delivering again: " + Excerpt(inbox) + " took the kept entry");
    }
    waiting_.clear();
    resumed_.clear();
    Forget();
    return {skipped_ ? Result::Skipped : Result::Delivered, inboxes_};
}

std::chrono::milliseconds Delivery::RetryIn() const {
    if (waiting_.empty()) return std::chrono::milliseconds(0);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::string Delivery::Waiting() const {
    std::string waiting;
    for (const auto& [inbox, cause] : waiting_) {
        waiting += (waiting.empty() ? "an entry for " : ", and for ") + Excerpt(inbox) + " (" +
                   cause + ")";
    }
    return waiting;
}

}  // namespace forumwright
