#include "console/nats/NatsInbound.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "console/Delivery.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;
// The longest a step waits, so that a stop, a look or a kept entry's next
// try is not held up.
constexpr std::int64_t kFetchWaitMs = 500;
// The longest wait for the next message of a batch while the server says
// that more are there for this consumer.
constexpr std::chrono::milliseconds kBurstGap{50};
constexpr std::chrono::seconds kPullExpires{30};
// Each heartbeat of each idle machine costs the server a wakeup and a
// write: at every 2 s they were most of what a thousand idle relays cost
// it.
constexpr std::chrono::seconds kHeartbeat{5};
// A request the server has not spoken of for this long is lost (the
// server, or the request with it): two heartbeats and a margin.
constexpr std::chrono::seconds kUnheard{12};
constexpr auto kLookEvery = std::chrono::minutes(5);
// How soon after a look messages that come bring the next one, and how
// soon a look that failed is made again.
constexpr auto kLookAgain = std::chrono::seconds(2);
// How many looks that the server answers, kLookAgain apart while nothing
// comes, ask after a request was lost for messages delivered into it: the
// server may deliver into it for a while after the relay made a new one,
// and a cluster may take a while to elect the consumer's new leader.
constexpr int kRechecks = 5;

// The stream's creation and the sequence done that `mark` records, if any.
std::optional<std::pair<std::int64_t, std::uint64_t>> DoneRecord(const StateFile& mark) {
    std::istringstream record(mark.Read());
    std::int64_t created = 0;
    std::uint64_t done = 0;
    if (!(record >> created >> done)) return std::nullopt;
    return std::pair(created, done);
}

}  // namespace

std::uint64_t ReadDoneMark(const StateFile& mark, std::int64_t streamCreated) {
    auto record = DoneRecord(mark);
    return record && record->first == streamCreated ? record->second : 0;
}

std::uint64_t FirstToRead(const StateFile& mark, std::int64_t streamCreated) {
    auto record = DoneRecord(mark);
    if (!record) return 0;
    return record->first == streamCreated ? record->second + 1 : 1;
}

namespace {

// The message's sequence in the stream, from the reply subject the server
// gives each delivery; 0 when it carries none.
std::uint64_t StreamSequence(natsMsg* message) {
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, message) != NATS_OK) return 0;
    std::uint64_t sequence = meta->Sequence.Stream;
    jsMsgMetaData_Destroy(meta);
    return sequence;
}

// How many messages the server still held for the consumer when it sent
// `message`, as the reply subject of each delivery says; 0 when it says
// nothing.
std::uint64_t PendingAfter(natsMsg* message) {
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, message) != NATS_OK) return 0;
    std::uint64_t pending = meta->NumPending;
    jsMsgMetaData_Destroy(meta);
    return pending;
}

}  // namespace

NatsInbound::NatsInbound(const NatsConnection& connection, const NatsOptions& options,
                         std::vector<std::string> folders, StateFile& mark, std::string keptRecord,
                         std::int64_t streamCreated, const ConsumerCheck& consumer, StatusLog& log,
                         Backoff backoff)
    : connection_(&connection),
      jetStream_(connection.JetStream()),
      options_(&options),
      delivery_(std::move(folders), backoff, std::move(keptRecord)),
      mark_(&mark),
      streamCreated_(streamCreated),
      consumerStart_(consumer.start),
      lastLook_(Clock::now()),
      nextLook_(lastLook_ + kLookEvery),
      restartAt_(consumer.resumeAt),
      log_(&log) {
    // The mark is what this machine has delivered; the floor can be ahead of
    // it only when another reader took messages, which must then be read.
    done_ = ReadDoneMark(mark, streamCreated);
    if (done_ == 0) done_ = consumer.floor;
    natsSubscription* answers = nullptr;
    inbox_ = connection.NewInbox();
    if (!inbox_.empty()) {
        natsConnection_SubscribeSync(&answers, connection.Get(), (inbox_ + ".*").c_str());
    }
    answers_ = Subscription(answers, EndSubscription{connection.Get()});
    if (!answers_) {
        throw std::runtime_error("cannot read through the consumer of machine " +
                                 options_->machine);
    }
}

Status NatsInbound::Open(const NatsConnection& connection, const NatsOptions& options,
                         std::vector<std::string> folders, StateFile& mark, std::string keptRecord,
                         std::int64_t streamCreated, const ConsumerCheck& consumer, StatusLog& log,
                         std::unique_ptr<NatsInbound>& inbound, Backoff backoff,
                         const std::string& historyRecord) {
    try {
        inbound.reset(new NatsInbound(connection, options, folders, mark, std::move(keptRecord),
                                      streamCreated, consumer, log, backoff));
        if (historyRecord.empty()) return Status::Ok();
        // A machine that has read the stream before followed its forums
        // before there was a record.
        NatsInbound* self = inbound.get();
        return NatsHistory::Open(
            connection.Get(), connection.JetStream(), options, std::move(folders), historyRecord,
            !mark.Read().empty(),
            [self](const std::string& inbox, const std::string& forumName) {
                return self->Follows(inbox, forumName);
            },
            log, backoff, inbound->history_);
    } catch (const std::exception& failure) {
        return Status::Failed(failure.what());
    }
}

NatsInbound::~NatsInbound() = default;

bool NatsInbound::Pull() {
    std::string next =
        "$JS.API.CONSUMER.MSG.NEXT." + std::string(kStreamName) + "." + options_->machine;
    std::string reply = inbox_ + "." + std::to_string(++requests_);
    std::string request =
        "{\"batch\":" + std::to_string(kFetchBatch) +
        ",\"expires\":" + std::to_string(std::chrono::nanoseconds(kPullExpires).count()) +
        ",\"idle_heartbeat\":" + std::to_string(std::chrono::nanoseconds(kHeartbeat).count()) + "}";
    if (natsConnection_PublishRequest(connection_->Get(), next.c_str(), reply.c_str(),
                                      request.data(),
                                      static_cast<int>(request.size())) != NATS_OK) {
        return false;
    }
    pull_ = {reply, kFetchBatch, Clock::now(), connection_->Reconnections()};
    return true;
}

std::vector<NatsInbound::Message> NatsInbound::Fetch() {
    // A request made before a reconnection may have gone with the server,
    // and with it messages delivered into it: a look tells.
    if (pull_.reconnections != connection_->Reconnections()) {
        pull_.reply.clear();
        suspect_ = true;
        rechecks_ = kRechecks;
    }
    std::vector<Message> batch;
    if (pull_.reply.empty() && !Pull()) return batch;
    auto deadline = Clock::now() + std::chrono::milliseconds(kFetchWaitMs);
    std::uint64_t pending = 0;  // what the server holds beyond the batch so far
    while (pull_.left > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once a message is here, more join it only while they are here
        // already or the server says that more are there: the entry in hand
        // must not wait for messages not yet sent. What the request brings
        // later the next fetch takes.
        if (!batch.empty()) {
            int here = 0;
            natsSubscription_GetPending(answers_.get(), &here, nullptr);
            if (pending == 0 && here == 0) break;
            left = std::min(left, kBurstGap);
        }
        natsMsg* raw = nullptr;
        if (left.count() <= 0 ||
            natsSubscription_NextMsg(&raw, answers_.get(), left.count()) != NATS_OK) {
            if (batch.empty() && Clock::now() - pull_.heard > kUnheard) {
                pull_.reply.clear();  // lost: a new one, after a look
                suspect_ = true;
                rechecks_ = kRechecks;
            }
            break;
        }
        Message answer(raw, natsMsg_Destroy);
        const char* status = nullptr;
        bool control =
            natsMsg_GetDataLength(raw) == 0 && natsMsgHeader_Get(raw, "Status", &status) == NATS_OK;
        // A message comes under its own subject, whichever request it
        // answers, and is taken; the end of an earlier request (its status
        // under that request's subject) must not end this one.
        if (!control) {
            pending = PendingAfter(raw);
            batch.push_back(std::move(answer));
            --pull_.left;
            pull_.heard = Clock::now();
            continue;
        }
        if (pull_.reply != natsMsg_GetSubject(raw)) continue;
        pull_.heard = Clock::now();
        if (std::string_view(status) == "100") continue;  // still waiting
        // The request is through: it expired (408), or (409, 503) the
        // consumer went under it or was not there.
        pull_.reply.clear();
        suspect_ |= std::string_view(status) == "409" || std::string_view(status) == "503";
        if (!batch.empty() || suspect_ || !Pull()) break;
    }
    if (pull_.left == 0) pull_.reply.clear();
    if (!batch.empty())
        nextLook_ = std::min(nextLook_, std::max(lastLook_ + kLookAgain, Clock::now()));
    return batch;
}

bool NatsInbound::InFlightNone() const {
    int waiting = 0;
    natsSubscription_GetPending(answers_.get(), &waiting, nullptr);
    return held_.empty() && waiting == 0;
}

bool NatsInbound::Restart() {
    ConsumerCheck made = AddConsumer(jetStream_, options_->machine, restartAt_);
    if (!made.error.empty()) {
        if (LoginRefused(connection_->Get(), "CONSUMER")) {
            Tell("this login may not make the consumer of machine " + options_->machine +
                 " again; ask the administrator to let it create its consumer, or to make it "
                 "again, on the stream " +
                 std::string(kStreamName));
        }
        return false;  // else the server is away: try again on the next step
    }
    consumerStart_ = made.start;
    pull_.reply.clear();  // it went with the old consumer
    restartAt_ = 0;
    restarted_ = true;
    return true;
}

void NatsInbound::Tell(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

// Looks at the stream and the consumer as the server holds them now and
// plans what mends them: a consumer made again right after the mark, or,
// for a stream made anew, from its start. False while the stream is
// missing and cannot be made, or the server does not answer.
bool NatsInbound::Look() {
    lastLook_ = Clock::now();
    nextLook_ = lastLook_ + kLookAgain;  // unless it goes through
    if (!LookAtStream()) return false;
    ConsumerLook consumer;
    if (restartAt_ == 0) {
        consumer = LookAtConsumer(jetStream_, options_->machine);
        if (!consumer.answered) return false;
    }
    suspect_ = false;
    bool lost = rechecks_ > 0;
    if (lost) --rechecks_;
    nextLook_ = lastLook_ + kLookEvery;
    if (restartAt_ != 0) return true;
    std::string change;
    if (consumer.missing) {
        change = "is gone from the server";
    } else if (!consumer.differs.empty()) {
        change = "was changed (" + consumer.differs + ")";
    } else if (consumer.start != consumerStart_) {
        change = "was made again by someone else (it starts at " + consumer.start + ", not at " +
                 consumerStart_ + ")";
    } else if (lost && consumer.unacknowledged > done_ && InFlightNone()) {
        // Delivered into a request that went with its server (or with the
        // consumer's leader): the server sends them again only when their
        // acknowledgement wait runs out.
        change = "sent messages up to stream message " + std::to_string(consumer.unacknowledged) +
                 " that never came";
    } else {
        told_.clear();
        return true;
    }
    restartAt_ = done_ + 1;
    rechecks_ = 0;
    log_->Line("the consumer of machine " + options_->machine + " " + change +
               "; making it again from stream message " + std::to_string(restartAt_));
    return true;
}

// True when the stream is there: as it was, or made anew (by this relay,
// or by someone else), to be read from its start.
bool NatsInbound::LookAtStream() {
    std::string name(kStreamName);
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    jsOptions options = LookOptions();
    natsStatus status = js_GetStreamInfo(&info, jetStream_, name.c_str(), &options, &code);
    std::int64_t created = 0;
    if (status == NATS_OK) {
        created = info->Created;
        jsStreamInfo_Destroy(info);
    } else if (status == NATS_NOT_FOUND || code == JSStreamNotFoundErr) {
        Tell("the stream " + name +
             " is gone from the server; entries to send wait in the queue until it is there "
             "again");
        // Made again only once it stayed gone for a while: a batch that was
        // on its way when it went has failed whole by then, rather than
        // failing in part and reaching the new stream with the rest.
        if (!streamGone_) streamGone_ = Clock::now();
        if (Clock::now() - *streamGone_ < kLookAgain) return false;
        StreamCheck made = EnsureStream(jetStream_, options_->replicas, &options);
        if (made.missing && LoginRefused(connection_->Get(), "STREAM.CREATE")) {
            Tell(MissingStream(*options_));
        }
        if (!made.error.empty()) return false;
        created = made.created;
    } else {
        return false;
    }
    streamGone_.reset();
    if (created == streamCreated_) return true;
    log_->Line("the stream " + name + " was made anew; this machine reads it from its start");
    streamCreated_ = created;
    done_ = 0;
    restartAt_ = 1;
    held_.clear();  // messages of the old stream
    batch_.reset();
    next_ = 0;
    return true;
}

void NatsInbound::Step(const std::stop_token& stop) {
    // A pull request made while the server is away waits in the client's
    // reconnect buffer and reaches the server, stale, on reconnect: a
    // restart brings dozens, each answered into the subscription at once.
    if (!connection_->Connected() || (Clock::now() >= nextLook_ && !Look()) ||
        (restartAt_ != 0 && !Restart())) {
        nats_Sleep(kFetchWaitMs);  // the server is away: try again on the next step
        return;
    }
    if (held_.empty()) {
        // Folders that started following while the relay waited get their
        // history before anything new.
        if (!Join("")) {
            nats_Sleep(std::min<std::int64_t>(history_->RetryIn().count(), kFetchWaitMs));
            return;
        }
        held_ = Fetch();
        next_ = 0;
        if (suspect_) {
            nextLook_ = Clock::now();
        } else if (held_.empty() && rechecks_ > 0) {
            nextLook_ = std::min(nextLook_, lastLook_ + kLookAgain);
        }
    }
    DeliverHeld(stop);
}

// Delivers the fetched messages not yet handled, a batch at a time: each
// inbox gets its messages of the batch in one write and one sync
// (Delivery.h), then the mark moves to the batch's last message. A batch
// whose entries are kept stays in hand, unacknowledged with those after
// it, and nothing new is fetched until it is through: the next steps try
// it again when its time comes, waiting meanwhile half a second at a time.
void NatsInbound::DeliverHeld(const std::stop_token& stop) {
    auto wait = delivery_.RetryIn();
    if (history_) wait = std::max(wait, history_->RetryIn());
    if (wait > std::chrono::milliseconds(0)) {
        nats_Sleep(std::min<std::int64_t>(wait.count(), kFetchWaitMs));
        return;
    }
    std::size_t from = next_;
    Handled handled = Handled::Done;
    while (next_ < held_.size() && !stop.stop_requested() && handled == Handled::Done) {
        if (!batch_) {
            batch_ = Batch{};
            handled = Gather(*batch_);
        }
        if (!DeliverBatch(*batch_)) {
            handled = Handled::Kept;
            break;
        }
        next_ = batch_->end;
        batch_.reset();
    }
    // One sync of the mark for the batch, before any acknowledgement: an
    // acknowledged message is never sent again, so its mark must last.
    if (next_ > from) mark_->Sync();
    for (std::size_t at = from; at < next_; ++at) {
        if (const char* reply = natsMsg_GetReply(held_[at].get()); reply && *reply) {
            natsConnection_PublishString(connection_->Get(), reply, "+ACK");
        }
    }
    if (handled == Handled::Kept || stop.stop_requested()) return;
    held_.clear();
    next_ = 0;
}

// Takes the held messages from next_ on into `batch`, up to the end, or to
// a jump in sequences: one at the start of a batch makes the consumer
// start again after the mark or, once it has, is read from the stream. A
// message whose forum's history waits ends the batch before it (Kept).
NatsInbound::Handled NatsInbound::Gather(Batch& batch) {
    std::uint64_t through = done_;
    std::set<std::string> joined;
    for (batch.end = next_; batch.end < held_.size(); ++batch.end) {
        natsMsg* message = held_[batch.end].get();
        std::uint64_t sequence = StreamSequence(message);
        if (sequence == 0) {
            // No JetStream delivery: nothing to mark, and nothing to acknowledge.
            log_->Line("skipped a message that carries no stream sequence");
            ++skipped_;
            continue;
        }
        bool jumped = sequence > through + 1;
        if (jumped && batch.end > next_) return Handled::Done;
        if (jumped && !restarted_) {
            // Messages before this one were delivered but lost on the way,
            // and the server would send them again only after newer ones.
            restartAt_ = done_ + 1;
            return Handled::Restart;
        }
        restarted_ = false;
        if (jumped && !ReadGap(sequence)) {
            // The server is away, or a message of the gap is kept: from
            // there again, through the consumer.
            restartAt_ = done_ + 1;
            return Handled::Restart;
        }
        through = std::max(through, done_);
        if (sequence <= through) continue;
        std::optional<Delivery::Entry> entry = Check(message, sequence);
        // Folders that start following its forum get their history first;
        // while that waits, so does this message.
        if (entry && joined.insert(entry->forumName).second && !Join(entry->forumName)) {
            return Handled::Kept;
        }
        if (entry) batch.entries.push_back(std::move(*entry));
        batch.last = through = sequence;
    }
    return Handled::Done;
}

// Delivers the batch's entries and marks its last message done; false
// while they are kept.
bool NatsInbound::DeliverBatch(const Batch& batch) {
    if (!batch.entries.empty()) {
        Delivery::Outcome outcome = delivery_.Deliver(
            std::to_string(streamCreated_), batch.entries, *log_,
            [&](const std::string& inbox, const std::string& forumName) {
                // A folder that follows but has not had the
                // forum's history yet takes nothing live
                // before it.
                return (!history_ || history_->Had(inbox, forumName)) && Follows(inbox, forumName);
            });
        if (outcome.result == Delivery::Result::Waiting) return false;
        delivered_ += static_cast<std::uint64_t>(outcome.reached);
    }
    if (batch.last > done_) MarkDone(batch.last);
    return true;
}

// Delivers the messages between the mark and `before` that the stream still
// holds, reading them one by one; logs those it no longer holds. False
// when the server cannot answer, after delivering what it could.
bool NatsInbound::ReadGap(std::uint64_t before) {
    std::string stream(kStreamName);
    jsStreamInfo* info = nullptr;
    if (js_GetStreamInfo(&info, jetStream_, stream.c_str(), nullptr, nullptr) != NATS_OK) {
        return false;
    }
    std::uint64_t first = info->State.FirstSeq;
    jsStreamInfo_Destroy(info);
    std::uint64_t removedFrom = 0;  // the first of a run of removed messages, or 0
    auto tellRemoved = [&](std::uint64_t until) {
        if (removedFrom == 0) return;
        log_->Line("stream messages " + std::to_string(removedFrom) + " to " +
                   std::to_string(until) + " were removed before this machine read them");
        removedFrom = 0;
    };
    std::uint64_t sequence = done_ + 1;
    if (first > sequence) {
        removedFrom = sequence;
        sequence = std::min(first, before);
    }
    for (; sequence < before; ++sequence) {
        natsMsg* raw = nullptr;
        natsStatus status = js_GetMsg(&raw, jetStream_, stream.c_str(), sequence, nullptr, nullptr);
        Message stored(raw, natsMsg_Destroy);
        if (status == NATS_NOT_FOUND) {
            if (removedFrom == 0) removedFrom = sequence;
            MarkDone(sequence);
            continue;
        }
        if (status != NATS_OK) {
            tellRemoved(sequence - 1);
            return false;
        }
        tellRemoved(sequence - 1);
        Batch one;
        one.last = sequence;
        if (std::optional<Delivery::Entry> entry = Check(stored.get(), sequence)) {
            if (!Join(entry->forumName)) return false;
            one.entries.push_back(std::move(*entry));
        }
        if (!DeliverBatch(one)) return false;
    }
    tellRemoved(before - 1);
    return true;
}

void NatsInbound::MarkDone(std::uint64_t sequence) {
    mark_->Record(std::to_string(streamCreated_) + " " + std::to_string(sequence));
    done_ = sequence;
    delivery_.Finished(sequence);
}

// The message as an entry for the inbox of its forum, or nothing, logged,
// when it cannot be a forum message.
std::optional<Delivery::Entry> NatsInbound::Check(natsMsg* message, std::uint64_t sequence) {
    ForumEntry entry = ReadForumEntry(message);
    if (entry.refusal.empty()) return Delivery::Entry{sequence, entry.name, entry.payload};
    log_->Line("skipped stream message " + std::to_string(sequence) + " on " +
               Excerpt(natsMsg_GetSubject(message)) + ": " + entry.refusal);
    ++skipped_;
    return std::nullopt;
}

bool NatsInbound::Join(const std::string& forumName) {
    return !history_ || history_->Join(forumName, done_, streamCreated_);
}

bool NatsInbound::Follows(const std::string& inbox, const std::string& forumName) const {
    struct stat status;
    if (::lstat(inbox.c_str(), &status) == 0) return true;
    return std::ranges::any_of(options_->forums, [&](const std::string& forum) {
        return EqualIgnoringAsciiCase(forum, forumName);
    });
}

}  // namespace forumwright
