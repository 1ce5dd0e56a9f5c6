#include "console/NatsInbound.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "console/NatsStream.h"
#include "console/Subjects.h"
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
    if (payload.starts_with("---") || payload.find("\r---") != std::string_view::npos ||
        payload.find("\r\n---") != std::string_view::npos) {
        return "a payload line that would read as an entry header";
    }
    return {};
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

std::string Printable(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, 80)) shown += c >= ' ' && c <= '~' ? c : '?';
    return shown;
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
      done_(std::max(ReadDoneMark(mark, streamCreated), consumer.floor)),
      restartAt_(consumer.resumeAt),
      log_(&log) {
    if (restartAt_ == 0 && Subscribe() != NATS_OK) {
        throw std::runtime_error("cannot read through the consumer of machine " + machine_);
    }
}

NatsInbound::~NatsInbound() {
    // Unacknowledged, the messages in hand come again to the next run.
    natsMsgList_Destroy(&held_);
    // Destroy, not Unsubscribe: the durable consumer stays on the server.
    natsSubscription_Destroy(subscription_);
}

natsStatus NatsInbound::Subscribe() {
    natsSubscription_Destroy(subscription_);
    subscription_ = nullptr;
    std::string stream(kStreamName);
    std::string subjects = StreamSubjects();
    jsSubOptions options;
    jsSubOptions_Init(&options);
    options.Stream = stream.c_str();
    options.Consumer = machine_.c_str();
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_PullSubscribe(&subscription_, jetStream_, subjects.c_str(),
                                         machine_.c_str(), nullptr, &options, &code);
    if (status != NATS_OK) subscription_ = nullptr;
    return status;
}

bool NatsInbound::Restart() {
    natsSubscription_Destroy(subscription_);
    subscription_ = nullptr;
    if (!AddConsumer(jetStream_, machine_, restartAt_).error.empty())
        return false;  // the server is away: try again on the next step
    restartAt_ = 0;
    restarted_ = true;
    return true;
}

void NatsInbound::Step() {
    // A pull request made while the server is away waits in the client's
    // reconnect buffer and reaches the server, stale, on reconnect: a
    // restart brings dozens, each answered into the subscription at once.
    if (!connection_->Connected()) {
        nats_Sleep(kFetchWaitMs);
        return;
    }
    if ((restartAt_ != 0 && !Restart()) || (!subscription_ && Subscribe() != NATS_OK)) {
        nats_Sleep(kFetchWaitMs);  // the server is away: try again on the next step
        return;
    }
    if (held_.Count == 0) {
        jsErrCode code = static_cast<jsErrCode>(0);
        natsStatus status =
            natsSubscription_Fetch(&held_, subscription_, kFetchBatch, kFetchWaitMs, &code);
        if (status != NATS_OK) {
            natsMsgList_Destroy(&held_);
            held_ = {};
            // Timeout: nothing new. Anything else: the server is away, and the
            // connection's own line says so; wait instead of spinning.
            if (status != NATS_TIMEOUT) nats_Sleep(kFetchWaitMs);
            return;
        }
    }
    DeliverHeld();
}

// Delivers the fetched messages not yet handled. A message whose entry is
// kept (Delivery.h) stays in hand with those after it, unacknowledged, and
// nothing new is fetched until it is through: the next steps try it again
// when its time comes, waiting meanwhile half a second at a time.
void NatsInbound::DeliverHeld() {
    if (auto wait = delivery_.RetryIn(); wait > std::chrono::milliseconds(0)) {
        nats_Sleep(std::min<std::int64_t>(wait.count(), kFetchWaitMs));
        return;
    }
    int from = next_;
    Handled handled = Handled::Done;
    while (next_ < held_.Count && (handled = Handle(held_.Msgs[next_])) == Handled::Done) ++next_;
    // One sync of the mark for the batch, before any acknowledgement: an
    // acknowledged message is never sent again, so its mark must last.
    if (next_ > from) mark_->Sync();
    for (int at = from; at < next_; ++at) natsMsg_Ack(held_.Msgs[at], nullptr);
    if (handled == Handled::Kept) return;
    natsMsgList_Destroy(&held_);
    held_ = {};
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
    if (sequence > done_) {
        if (jumped) {
            log_->Line("stream messages " + std::to_string(done_ + 1) + " to " +
                       std::to_string(sequence - 1) +
                       " were removed before this machine read them");
        }
        if (!Deliver(message, sequence)) return Handled::Kept;
        mark_->Record(std::to_string(streamCreated_) + " " + std::to_string(sequence));
        done_ = sequence;
    }
    return Handled::Done;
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
                   Printable(subject) + ": " + refusal);
        ++skipped_;
        return true;
    }
    std::ostringstream said;
    Delivery::Outcome outcome = delivery_.Deliver(
        std::to_string(streamCreated_) + " " + std::to_string(sequence), *name, payload, said,
        [&](const std::string& inbox) { return Follows(inbox, *name); });
    if (!said.str().empty()) log_->Text(said.str());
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
