#include "console/nats/NatsQuestions.h"

#include <algorithm>
#include <utility>

#include "console/nats/ForumEntry.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"

namespace forumwright {

NatsQuestions::NatsQuestions(natsConnection* connection, jsCtx* jetStream,
                             std::vector<std::string> folders, const NatsHistory& history,
                             RelayLog& log, Backoff backoff)
    : connection_(connection),
      jetStream_(jetStream),
      folders_(std::move(folders)),
      history_(&history),
      log_(&log) {
    for (const std::string& folder : folders_)
        deliveries_.emplace_back(Delivery({folder}, backoff));
}

bool NatsQuestions::Before(const std::vector<Delivery::Entry>& entries, const Takes& takes) {
    for (const Delivery::Entry& entry : entries) {
        auto thread = ThreadOf(entry.payload);
        if (!thread) continue;
        for (std::size_t at = 0; at < folders_.size(); ++at) {
            std::string inbox = InboxPath(folders_[at], entry.forumName);
            std::optional<std::uint64_t> since = history_->Since(inbox, entry.forumName);
            if (!since || *since >= entry.number || !takes(inbox, entry.forumName)) continue;
            Run& run = runs_[inbox];
            if (run.since != *since)
                run = Run{.since = *since, .read = false, .listed = {}, .older = {}};
            if (thread->first || run.listed.contains(thread->second)) {
                run.listed.insert(thread->second);
                continue;
            }
            if (!run.read && !Read(run, entry.forumName, entry.number)) {
                retryAt_ = Clock::now() + std::chrono::seconds(1);
                return false;
            }
            if (auto older = run.older.find(thread->second); older != run.older.end()) {
                pending_.push_back({at, entry.forumName, older->second});
                run.older.erase(older);
            }
            run.listed.insert(thread->second);
        }
    }
    return Give();
}

// Reads the forum's messages before `before` for the titles the run lists
// and the older questions it does not; false when the server did not answer.
bool NatsQuestions::Read(Run& run, const std::string& forumName, std::uint64_t before) {
    auto wanted = static_cast<std::size_t>(history_->History());
    StoredMessages stored;
    std::optional<std::vector<std::uint64_t>> last =
        LastOfSubject(connection_, jetStream_, ForumSubject(forumName), before - 1,
                      kQuestionSearch + wanted, &stored);
    if (!last) return false;
    // The conversation starts at the History()-th message up to D (right after
    // D for a count of 0); when the read did not reach back to it,
    // everything read is in the run.
    auto upToSince =
        static_cast<std::size_t>(std::ranges::upper_bound(*last, run.since) - last->begin());
    std::uint64_t start = 0;
    if (upToSince >= wanted) {
        start = upToSince - wanted < last->size() ? (*last)[upToSince - wanted] : run.since + 1;
    } else if (last->size() < kQuestionSearch + wanted && !last->empty()) {
        start = last->front();
    }
    for (std::uint64_t sequence : *last) {
        auto message = stored.find(sequence);
        if (message == stored.end()) continue;
        Result<ForumEntry> entry = ReadForumEntry(message->second.get());
        auto thread = entry.ok() ? ThreadOf(entry->payload) : std::nullopt;
        if (!thread || run.listed.contains(thread->second)) continue;
        if (sequence < start) {
            if (thread->first) run.older[thread->second] = sequence;
            continue;
        }
        // An answer in the run to an older question had it given before it.
        if (thread->first || run.older.erase(thread->second) > 0) {
            run.listed.insert(thread->second);
        }
    }
    run.read = true;
    return true;
}

// Gives the questions found, each in its own write before the answers;
// false while one waits.
bool NatsQuestions::Give() {
    if (Clock::now() < retryAt_) return false;
    while (!pending_.empty()) {
        const Question& question = pending_.front();
        natsMsg* raw = nullptr;
        jsOptions options = LookOptions();
        jsErrCode code = static_cast<jsErrCode>(0);
        natsStatus status = js_GetMsg(&raw, jetStream_, std::string(kStreamName).c_str(),
                                      question.sequence, &options, &code);
        Message message(raw, natsMsg_Destroy);
        if (status == NATS_NOT_FOUND || code == JSNoMessageFoundErr) {
            pending_.erase(pending_.begin());  // removed since it was read
            continue;
        }
        if (status != NATS_OK) {
            retryAt_ = Clock::now() + std::chrono::seconds(1);
            return false;
        }
        // A message that is no forum message was said when it went by live.
        Result<ForumEntry> entry = ReadForumEntry(message.get());
        Delivery& delivery = deliveries_[question.folder];
        if (entry.ok()) {
            Delivery::Outcome outcome =
                delivery.Deliver("question-" + std::to_string(question.sequence),
                                 {{question.sequence, entry->name, entry->payload}}, *log_);
            if (outcome.result == Delivery::Fate::Waiting) return false;
            log_->Line(folders_[question.folder] +
                       " does not list the thread of an answer: gave it " +
                       Excerpt(entry->payload) + " first");
            delivery.Finished(question.sequence);
        }
        pending_.erase(pending_.begin());
    }
    return true;
}

std::chrono::milliseconds NatsQuestions::RetryIn() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now());
    for (const Delivery& delivery : deliveries_) left = std::max(left, delivery.RetryIn());
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace forumwright
