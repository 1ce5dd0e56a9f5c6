#include "console/Delivery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>

#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::size_t kExcerptLength = 120;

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
    std::ifstream record(recordPath_);
    std::string recordedId;
    if (!record || !std::getline(record, recordedId)) return;
    recorded_ = true;
    if (recordedId != id) return Forget();  // an entry done since
    for (std::string folder; std::getline(record, folder);) {
        auto at = std::ranges::find(folders_, folder);
        if (at != folders_.end()) done_.insert(static_cast<std::size_t>(at - folders_.begin()));
    }
    recordedDone_ = done_.size();
}

// Writes the folders done with the kept entry, when they changed.
void Delivery::Record() {
    if (recordPath_.empty() || (recorded_ && recordedDone_ == done_.size())) return;
    std::ofstream record(recordPath_, std::ios::trunc);
    record << id_ << "\n";
    for (std::size_t at : done_) record << folders_[at] << "\n";
    record.close();
    recorded_ = true;  // in part at least: removed once the entry is through
    recordedDone_ = record ? done_.size() : folders_.size() + 1;
}

void Delivery::Forget() {
    if (recorded_) std::remove(recordPath_.c_str());
    recorded_ = false;
}

Delivery::Outcome Delivery::Deliver(const std::string& id, const std::string& forumName,
                                    std::string_view payload, std::ostream& log,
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
        log << "uvo-console: skipped an entry for " << Excerpt(inbox) << ": " << Excerpt(refusal);
        if (inboxes_ > 0) log << "; it reached the " << inboxes_ << " other inbox(es)";
        log << "\n";
    }
    if (!failing.empty()) {
        for (const auto& [inbox, cause] : failing) {
            if (std::ranges::find(waiting_, std::pair(inbox, cause)) == waiting_.end()) {
                log << "uvo-console: waiting: " << Excerpt(cause) << " for " << Excerpt(inbox)
                    << "; the entry is kept\n";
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
        log << "uvo-console: delivering again: " << Excerpt(inbox) << " took the kept entry\n";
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
