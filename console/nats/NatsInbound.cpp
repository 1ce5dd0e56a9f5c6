#include "console/nats/NatsInbound.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "console/Delivery.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::int64_t kFetchWaitMs = 500;

}  // namespace

std::uint64_t ReadDoneMark(const StateFile& mark, std::int64_t streamCreated) {
    std::istringstream record(mark.Read());
    std::int64_t created = 0;
    std::uint64_t done = 0;
    if (!(record >> created >> done) || created != streamCreated) return 0;
    return done;
}

namespace {

// Why a payload cannot go into an inbox as one entry, or empty.
std::string PayloadRefusal(std::string_view payload) {
    if (payload.size() > kMaxInboundPayload) {
        return "an oversized payload (" + std::to_string(payload.size()) + " bytes)";
    }
    // A line starts after CR LF or after a CR alone (storage/File.h).
    for (std::size_t start = 0;;) {
        if (IsEntryHeader(payload.substr(start))) {
            return "a payload line that would read as an entry header";
        }
        std::size_t end = payload.find('\r', start);
        if (end == std::string_view::npos) return {};
        start = payload.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    }
}

// The message's sequence in the stream, from the reply subject the server
// gives each delivery; 0 when it carries none.
std::uint64_t StreamSequence(natsMsg* message) {
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, message) != NATS_OK) return 0;
    std::uint64_t sequence = meta->Sequence.Stream;
    jsMsgMetaData_Destroy(meta);
    return sequence;
}

}  // namespace

NatsInbound::NatsInbound(const NatsConnection& connection, std::string machine,
                         std::vector<std::string> folders, std::vector<std::string> forums,
                         StateFile& mark, std::string keptRecord, std::int64_t streamCreated,
                         const ConsumerCheck& consumer, StatusLog& log, Backoff backoff)
    : connection_(&connection),
      jetStream_(connection.JetStream()),
      machine_(std::move(machine)),
      delivery_(std::move(folders), backoff, std::move(keptRecord)),
      forums_(std::move(forums)),
      mark_(&mark),
      streamCreated_(streamCreated),
      restartAt_(consumer.resumeAt),
      log_(&log) {
    // The mark is what this machine has delivered; the floor can be ahead of
    // it only when another reader took messages, which must then be read.
    done_ = ReadDoneMark(mark, streamCreated);
    if (done_ == 0) done_ = consumer.floor;
    char* inbox = nullptr;
    natsSubscription* answers = nullptr;
    if (natsInbox_Create(&inbox) == NATS_OK) {
        inbox_ = inbox;
        natsInbox_Destroy(inbox);
        natsConnection_SubscribeSync(&answers, connection.Get(), (inbox_ + ".*").c_str());
    }
    answers_.reset(answers);
    if (!answers_) {
        throw std::runtime_error("cannot read through the consumer of machine " + machine_);
    }
}

Status NatsInbound::Open(const NatsConnection& connection, std::string machine,
                         std::vector<std::string> folders, std::vector<std::string> forums,
                         StateFile& mark, std::string keptRecord, std::int64_t streamCreated,
                         const ConsumerCheck& consumer, StatusLog& log,
                         std::unique_ptr<NatsInbound>& inbound, Backoff backoff) {
    try {
        inbound.reset(new NatsInbound(connection, std::move(machine), std::move(folders),
                                      std::move(forums), mark, std::move(keptRecord), streamCreated,
                                      consumer, log, backoff));
    } catch (const std::exception& failure) {
        return Status::Failed(failure.what());
    }
    return Status::Ok();
}

NatsInbound::~NatsInbound() = default;

std::vector<NatsInbound::Message> NatsInbound::Fetch() {
    using Clock = std::chrono::steady_clock;
    std::string next = "$JS.API.CONSUMER.MSG.NEXT." + std::string(kStreamName) + "." + machine_;
    auto deadline = Clock::now() + std::chrono::milliseconds(kFetchWaitMs);
    std::vector<Message> batch;
    // First for what is there now; only when nothing is, a request that
    // waits for the next message.
    for (bool wait : {false, true}) {
        std::string reply = inbox_ + "." + std::to_string(++requests_);
        std::string request = "{\"batch\":" + std::to_string(kFetchBatch);
        if (wait) request += ",\"expires\":" + std::to_string((kFetchWaitMs - 10) * 1000000);
        if (!wait) request += ",\"no_wait\":true";
        request += "}";
        if (natsConnection_PublishRequest(connection_->Get(), next.c_str(), reply.c_str(),
                                          request.data(),
                                          static_cast<int>(request.size())) != NATS_OK) {
            return batch;
        }
        while (batch.size() < static_cast<std::size_t>(kFetchBatch)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            natsMsg* raw = nullptr;
            if (left.count() <= 0 ||
                natsSubscription_NextMsg(&raw, answers_.get(), left.count()) != NATS_OK) {
                return batch;
            }
            Message answer(raw, natsMsg_Destroy);
            const char* status = nullptr;
            bool control = natsMsg_GetDataLength(raw) == 0 &&
                           natsMsgHeader_Get(raw, "Status", &status) == NATS_OK;
            // A message comes under its own subject, whichever request it
            // answers, and is taken; the end of an earlier request (its
            // status under that request's subject) must not end this one.
            if (!control) {
                batch.push_back(std::move(answer));
            } else if (reply == natsMsg_GetSubject(raw) && std::string_view(status) != "100") {
                break;  // the request is through: no more messages, or it expired
            }
        }
        if (!batch.empty()) break;
    }
    return batch;
}

bool NatsInbound::Restart() {
    if (!AddConsumer(jetStream_, machine_, restartAt_).error.empty())
        return false;  // the server is away: try again on the next step
    restartAt_ = 0;
    restarted_ = true;
    return true;
}

void NatsInbound::Step(const std::stop_token& stop) {
    // A pull request made while the server is away waits in the client's
    // reconnect buffer and reaches the server, stale, on reconnect: a
    // restart brings dozens, each answered into the subscription at once.
    if (!connection_->Connected() || (restartAt_ != 0 && !Restart())) {
        nats_Sleep(kFetchWaitMs);  // the server is away: try again on the next step
        return;
    }
    if (held_.empty()) {
        held_ = Fetch();
        next_ = 0;
    }
    DeliverHeld(stop);
}

// Delivers the fetched messages not yet handled. A message whose entry is
// kept (Delivery.h) stays in hand with those after it, unacknowledged, and
// nothing new is fetched until it is through: the next steps try it again
// when its time comes, waiting meanwhile half a second at a time.
void NatsInbound::DeliverHeld(const std::stop_token& stop) {
    if (auto wait = delivery_.RetryIn(); wait > std::chrono::milliseconds(0)) {
        nats_Sleep(std::min<std::int64_t>(wait.count(), kFetchWaitMs));
        return;
    }
    std::size_t from = next_;
    Handled handled = Handled::Done;
    while (next_ < held_.size() && !stop.stop_requested() &&
           (handled = Handle(held_[next_].get())) == Handled::Done) {
        ++next_;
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

NatsInbound::Handled NatsInbound::Handle(natsMsg* message) {
    std::uint64_t sequence = StreamSequence(message);
    if (sequence == 0) {
        // No JetStream delivery: nothing to mark, and nothing to acknowledge.
        log_->Line("skipped a message that carries no stream sequence");
        ++skipped_;
        return Handled::Done;
    }
    bool jumped = sequence > done_ + 1;
    if (jumped && !restarted_) {
        // Messages before this one were delivered but lost on the way, and
        // the server would send them again only after newer ones.
        restartAt_ = done_ + 1;
        return Handled::Restart;
    }
    restarted_ = false;
    if (jumped && !ReadGap(sequence)) {
        // The server is away, or a message of the gap is kept: from there
        // again, through the consumer.
        restartAt_ = done_ + 1;
        return Handled::Restart;
    }
    if (sequence > done_) {
        if (!Deliver(message, sequence)) return Handled::Kept;
        MarkDone(sequence);
    }
    return Handled::Done;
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
        if (!Deliver(stored.get(), sequence)) return false;
        MarkDone(sequence);
    }
    tellRemoved(before - 1);
    return true;
}

void NatsInbound::MarkDone(std::uint64_t sequence) {
    mark_->Record(std::to_string(streamCreated_) + " " + std::to_string(sequence));
    done_ = sequence;
}

bool NatsInbound::Deliver(natsMsg* message, std::uint64_t sequence) {
    std::string subject = natsMsg_GetSubject(message);
    std::optional<std::string> folded = FoldedForumOfSubject(subject);
    const char* header = nullptr;
    std::optional<std::string> name;
    if (natsMsgHeader_Get(message, std::string(kForumHeader).c_str(), &header) == NATS_OK) {
        name = BytesFromHex(header);
    }
    std::string_view payload(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    std::string refusal;
    if (!folded) refusal = "a subject that names no forum";
    if (refusal.empty() && (!name || AsciiUpper(*name) != *folded)) {
        refusal = "no forum name header that matches its subject";
    }
    if (refusal.empty() && !IsInboxName(*name)) refusal = "a forum name that names no inbox";
    if (refusal.empty()) refusal = PayloadRefusal(payload);
    if (!refusal.empty()) {
        log_->Line("skipped stream message " + std::to_string(sequence) + " on " +
                   Excerpt(subject) + ": " + refusal);
        ++skipped_;
        return true;
    }
    Delivery::Outcome outcome = delivery_.Deliver(
        std::to_string(streamCreated_) + " " + std::to_string(sequence), *name, payload, *log_,
        [&](const std::string& inbox) { return Follows(inbox, *name); });
    if (outcome.result == Delivery::Result::Waiting) return false;
    if (outcome.inboxes > 0) ++delivered_;
    return true;
}

bool NatsInbound::Follows(const std::string& inbox, const std::string& forumName) const {
    struct stat status;
    if (::lstat(inbox.c_str(), &status) == 0) return true;
    return std::ranges::any_of(forums_, [&](const std::string& forum) {
        return EqualIgnoringAsciiCase(forum, forumName);
    });
}

}  // namespace forumwright
