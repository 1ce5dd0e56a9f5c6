#include "console/Delivery.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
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

// Reads the record an earlier run left, once: how far each inbox has come
// in `scope`, and the append it had begun. It holds for a batch that
// starts within the one it was written for (a batch given again, in full
// or in part); any other record is of batches done since, and goes.
void Delivery::LoadRecord(const std::string& scope, std::uint64_t first) {
    if (recordPath_.empty() || recordRead_) return;
    recordRead_ = true;
    recorded_ = true;  // or a part of one, or none: removed all the same
    Result<KeptEntryRecord> kept = ReadKeptEntry(recordPath_);
    if (!kept.ok() || kept->scope != scope || first < kept->first || first > kept->last) {
        return Forget();
    }
    through_.insert(kept->through.begin(), kept->through.end());
    begun_ = std::move(kept->begun);
}

// Starts the batch `id` of `entries` entries.
void Delivery::Begin(const std::string& scope, const std::string& id, std::uint64_t first,
                     std::uint64_t last, std::size_t entries) {
    if (scope != scope_) {
        through_.clear();
        begun_.reset();
        scope_ = scope;
    }
    LoadRecord(scope, first);
    id_ = id;
    first_ = first;
    last_ = last;
    skipped_ = false;
    reached_.assign(entries, 0);
    waiting_.clear();
    resumed_.clear();
    pause_ = std::chrono::milliseconds(0);
}

// Whether the inbox (or its folder, in an earlier version's record) holds
// the entry `number` already.
bool Delivery::Holds(const std::string& inbox, std::size_t folder, std::uint64_t number) const {
    return std::ranges::any_of(std::array{inbox, folders_[folder]}, [&](const std::string& key) {
        auto at = through_.find(key);
        return at != through_.end() && number <= at->second;
    });
}

// Looks for the append an earlier try or run began and did not see
// through: where it landed, the inbox has come as far as its entries.
// Where that cannot be told yet, it is kept, and the inbox waits.
void Delivery::Settle() {
    if (!begun_) return;
    Landed landed = AppendLanded(begun_->inbox, begun_->start, begun_->bytes);
    if (landed == Landed::Unknown) {
        unsettled_ = errno;
        return;
    }
    if (landed == Landed::Yes) {
        std::uint64_t& through = through_[begun_->inbox];
        through = std::max(through, begun_->number);
    }
    begun_.reset();
}

// Appends `bytes`, entries up to `number`, to `inbox`; with `record`, the
// record names the append before it begins.
Status Delivery::Append(const std::string& inbox, std::string_view bytes, std::uint64_t number,
                        bool record) {
    if (begun_ && begun_->inbox == inbox) {
        return Status::Failed("cannot read " + inbox, unsettled_);
    }
    Status appended = AppendBytes(inbox, bytes, [&](const AppendStart& start) {
        if (!record || recordPath_.empty()) return Status::Ok();
        BegunAppend next{inbox, number, start, std::string(bytes)};
        KeptEntryRecord record = KeptRecord(&next);
        if (Status written = WriteKeptEntry(recordPath_, record); written.ok()) {
            recorded_ = true;
            recordedText_ = KeptEntryText(record);
        } else if (FailureMayPass(written.error())) {
            return written;
        }
        begun_ = std::move(next);
        return Status::Ok();
    });
    if (!appended.ok()) return appended;
    begun_.reset();
    through_[inbox] = number;
    return Status::Ok();
}

// The record of the batch in hand: how far each inbox has come, and the
// append `begun`.
KeptEntryRecord Delivery::KeptRecord(const BegunAppend* begun) const {
    KeptEntryRecord record{scope_, last_, first_, {through_.begin(), through_.end()}, {}};
    if (begun) record.begun = *begun;
    return record;
}

// Writes how far each inbox has come, when that changed.
void Delivery::Record() {
    if (recordPath_.empty()) return;
    KeptEntryRecord record = KeptRecord(begun_ ? &*begun_ : nullptr);
    std::string text = KeptEntryText(record);
    if (recorded_ && text == recordedText_) return;
    recorded_ = true;  // in part at least: removed once it is no longer needed
    recordedText_ = WriteKeptEntry(recordPath_, record).ok() ? text : std::string();
}

void Delivery::Forget() {
    if (recorded_) std::remove(recordPath_.c_str());
    recorded_ = false;
    recordedText_.clear();
}

void Delivery::Finished(std::uint64_t number) {
    std::erase_if(through_, [number](const auto& inbox) { return inbox.second <= number; });
    if (through_.empty()) {
        Forget();
    } else if (recorded_) {
        Record();
    }
}

// The entries of the batch, each with its index in it, in the inboxes of
// `folder` that lack them, in the order of their first entries: names that
// differ only in letter case share one inbox, named as the first of them,
// also where it is still to be made.
std::vector<Delivery::InboxEntries> Delivery::InboxesOf(std::size_t folder,
                                                        const std::vector<Entry>& entries) const {
    std::vector<InboxEntries> inboxes;
    std::map<std::string, std::string> paths;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        auto [path, fresh] = paths.try_emplace(AsciiUpper(entries[at].forumName));
        if (fresh) path->second = InboxPath(folders_[folder], entries[at].forumName);
        auto inbox = std::ranges::find(inboxes, path->second, &InboxEntries::inbox);
        if (inbox == inboxes.end()) inbox = inboxes.insert(inboxes.end(), {path->second, {}});
        if (!Holds(path->second, folder, entries[at].number)) inbox->entries.push_back(at);
    }
    return inboxes;
}

// Appends `mine` of the batch to `mine.inbox`, each stamped `stamp`, and
// notes in `tries` a lasting refusal or a failure that may pass.
void Delivery::Try(InboxEntries& mine, const std::vector<Entry>& entries, unsigned long stamp,
                   Tries& tries) {
    Status tried = CheckInbox(mine.inbox);
    bool mayPass = false;
    if (tried.ok()) {
        std::string bytes;
        for (std::size_t at : mine.entries) bytes += EntryBytes(entries[at].payload, stamp);
        Status appended = Append(mine.inbox, bytes, entries.back().number, entries.size() > 1);
        if (!appended.ok()) {
            tried = Status::Failed(std::strerror(appended.error()), appended.error());
            mayPass = FailureMayPass(appended.error());
        }
    }
    if (mayPass) {
        tries.failing.emplace_back(mine.inbox, Cause(tried.cause()));
        return;
    }
    through_[mine.inbox] = entries.back().number;
    if (!tried.ok()) {
        tries.refused.push_back({mine.inbox, tried.cause(), std::move(mine.entries)});
        skipped_ = true;
        return;
    }
    for (std::size_t at : mine.entries) ++reached_[at];
    bool waited = std::ranges::find(waiting_, mine.inbox, &decltype(waiting_)::value_type::first) !=
                  waiting_.end();
    if (waited) resumed_.push_back(mine.inbox);
}

// Says each entry an inbox refused for good, and each inbox that starts to
// wait or waits for another cause.
void Delivery::Tell(const Tries& tries, RelayLog& log) const {
    for (const Refusal& refusal : tries.refused) {
        for (std::size_t at : refusal.entries) {
            log.Line("skipped an entry for " + Excerpt(refusal.inbox) + ": " +
                     Excerpt(refusal.why) +
                     (reached_[at] > 0
                          ? "; it reached the " + std::to_string(reached_[at]) + " other inbox(es)"
                          : ""));
        }
    }
    for (const auto& [inbox, cause] : tries.failing) {
        if (std::ranges::find(waiting_, std::pair(inbox, cause)) == waiting_.end()) {
            log.Line("waiting: " + Excerpt(cause) + " for " + Excerpt(inbox) +
                     "; the entry is kept");
        }
    }
}

// The entries of the batch in hand that went into at least one inbox.
int Delivery::Reached() const {
    return static_cast<int>(std::ranges::count_if(reached_, [](int n) { return n > 0; }));
}

// A stamp for the batch: for several entries one that the last write did
// not use (AppendLanded).
unsigned long Delivery::NextStamp(bool several) {
    unsigned long stamp = HundredthsSinceMidnight();
    for (; several && stamp == stamp_; stamp = HundredthsSinceMidnight()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stamp_ = stamp;
    return stamp;
}

Delivery::Outcome Delivery::Deliver(
    const std::string& scope, const std::vector<Entry>& entries, RelayLog& log,
    const std::function<bool(const std::string& inbox, const std::string& forumName)>& takes) {
    if (entries.empty()) return {};
    std::string id = scope + " " + std::to_string(entries.back().number);
    if (id != id_ || waiting_.empty()) {
        Begin(scope, id, entries.front().number, entries.back().number, entries.size());
    } else if (RetryIn() > std::chrono::milliseconds(0)) {
        return {Fate::Waiting, Reached()};
    }
    unsigned long stamp = NextStamp(entries.size() > 1);
    Settle();
    Tries tries;
    for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
        for (InboxEntries& mine : InboxesOf(folder, entries)) {
            if (mine.entries.empty() ||
                (takes && !takes(mine.inbox, entries[mine.entries.front()].forumName))) {
                continue;
            }
            Try(mine, entries, stamp, tries);
        }
    }
    Tell(tries, log);
    if (!tries.failing.empty()) {
        waiting_ = std::move(tries.failing);
        Record();
        pause_ = pause_ == std::chrono::milliseconds(0) ? backoff_.first
                                                        : std::min(2 * pause_, backoff_.longest);
        retryAt_ = Clock::now() + pause_;
        return {Fate::Waiting, Reached()};
    }
    for (const std::string& inbox : resumed_) {
        log.Line("delivering again: " + Excerpt(inbox) + " took the kept entry");
    }
    waiting_.clear();
    resumed_.clear();
    return {skipped_ ? Fate::Skipped : Fate::Delivered, Reached()};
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
