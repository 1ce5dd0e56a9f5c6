#include "console/nats/NatsOutbound.h"

#include <memory>
#include <random>
#include <system_error>

#include "console/SpreadLine.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::int64_t kPublishWaitMs = 5000;
constexpr std::int64_t kCompleteStepMs = 100;
// A batch holds at most this many entries and about this many bytes: enough
// to keep the connection busy, little enough to publish again when the
// server did not confirm it.
constexpr std::size_t kPublishBatch = 256;
constexpr std::size_t kBatchBytes = 1 << 20;

using Message = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;

// The outbox's epoch: read back, or drawn and made durable when it is new,
// so an outbox whose spool mark was lost never repeats old message IDs.
std::uint64_t LoadEpoch(StateFile& outbox) {
    std::istringstream record(outbox.Read());
    std::uint64_t epoch = 0;
    if (record >> std::hex >> epoch && epoch != 0) return epoch;
    std::random_device random;
    epoch = (std::uint64_t{random()} << 32 | random()) | 1;
    std::ostringstream text;
    text << std::hex << epoch;
    outbox.Write(text.str());
    return epoch;
}

// The message for `line`, its forum name in the header; null when the
// client cannot make it.
Message MakeMessage(const SpreadLine& line) {
    std::string subject = ForumSubject(line.forumName);
    natsMsg* raw = nullptr;
    natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, line.payload.data(),
                                       static_cast<int>(line.payload.size()));
    Message message(raw, natsMsg_Destroy);
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(raw, std::string(kForumHeader).c_str(),
                                   HexBytes(line.forumName).c_str());
    }
    if (status != NATS_OK) message.reset();
    return message;
}

}  // namespace

NatsOutbound::NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                           std::uint64_t epoch, StatusLog& log)
    : connection_(&connection),
      machine_(std::move(machine)),
      log_(&log),
      spool_(std::move(queue), log),
      epoch_(epoch) {}

Status NatsOutbound::Open(NatsConnection& connection, std::string queue, std::string machine,
                          StateFile& outbox, StatusLog& log,
                          std::unique_ptr<NatsOutbound>& outbound) {
    std::uint64_t epoch = 0;
    try {
        epoch = LoadEpoch(outbox);
    } catch (const std::system_error& failure) {
        return Status::Failed(failure.what());
    }
    std::unique_ptr<NatsOutbound> self(
        new NatsOutbound(connection, std::move(queue), std::move(machine), epoch, log));
    jsOptions options;
    jsOptions_Init(&options);
    options.PublishAsync.MaxPending = kPublishBatch;
    options.PublishAsync.ErrHandler = PublishFailed;
    options.PublishAsync.ErrHandlerClosure = self.get();
    jsCtx* publisher = nullptr;
    natsStatus status = natsConnection_JetStream(&publisher, connection.Get(), &options);
    self->publisher_.reset(publisher);
    if (status != NATS_OK) return Status::Failed("cannot set up publishing to the server");
    outbound = std::move(self);
    return Status::Ok();
}

NatsOutbound::~NatsOutbound() = default;

namespace {

// The SPREAD line of an entry to a forum inbox; nothing for anything else.
std::optional<SpreadLine> ForumLine(const SpooledEntry& entry) {
    std::optional<SpreadLine> line = ParseSpreadLine(entry.text);
    if (line && !IsInboxName(line->forumName)) line.reset();
    return line;
}

}  // namespace

Step NatsOutbound::Next(const std::function<bool()>& stop) {
    Spool::Next next = spool_.TakeNext();
    if (!next.error.empty()) {
        TellOnce(next.error);
        return Step::Stuck;
    }
    if (!next.entry) return Step::Idle;
    // Published now, the batch would wait in the client's reconnect buffer
    // and reach the server after this relay had given up on it.
    if (!connection_->Connected()) return Step::Stuck;
    std::vector<SpooledEntry> batch{std::move(*next.entry)};
    std::size_t sent = 0;
    Status status = Status::Refused("that is no SPREAD line to a forum inbox");
    if (std::optional<SpreadLine> first = ForumLine(batch.front())) {
        std::vector<SpreadLine> lines{std::move(*first)};
        std::size_t bytes = batch.front().text.size();
        if (bytes < kBatchBytes) {
            for (SpooledEntry& after :
                 spool_.EntriesAfter(batch.front(), kPublishBatch - 1, kBatchBytes - bytes)) {
                std::optional<SpreadLine> line = ForumLine(after);
                if (!line) break;  // said and skipped when it comes first
                lines.push_back(std::move(*line));
                batch.push_back(std::move(after));
            }
        }
        status = Publish(batch, lines, stop, sent);
    }
    if (status.stopped()) return Step::Stuck;
    if (!status.ok() && !status.refused()) {
        publishFailed_ = true;
        TellOnce("cannot publish yet (" + status.cause() + "); the entries stay in the queue");
        return Step::Stuck;
    }
    if (status.refused()) {
        log_->Line("skipped an entry " + status.cause() + ": \"" + Excerpt(batch.front().text) +
                   "\"");
        sent = 1;
    }
    if (std::string error = spool_.MarkDone(batch[sent - 1]); !error.empty()) {
        TellOnce(error);
        return Step::Stuck;
    }
    told_.clear();
    if (status.refused()) {
        ++skipped_;
        return Step::Skipped;
    }
    if (publishFailed_) {
        log_->Line("publishing again: the entries that waited in the queue go out");
        publishFailed_ = false;
    }
    published_ += sent;
    return Step::Delivered;
}

Status NatsOutbound::Publish(const std::vector<SpooledEntry>& batch,
                             const std::vector<SpreadLine>& lines,
                             const std::function<bool()>& stop, std::size_t& sent) {
    {
        std::lock_guard<std::mutex> hold(failureLock_);
        failure_.clear();
    }
    for (sent = 0; sent < batch.size(); ++sent) {
        const SpooledEntry& entry = batch[sent];
        const SpreadLine& line = lines[sent];
        std::string id = MessageId(machine_, epoch_, entry.serial, entry.offset);
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MsgId = id.c_str();
        Message message = MakeMessage(line);
        natsMsg* raw = message.get();
        natsStatus status =
            message ? js_PublishMsgAsync(publisher_.get(), &raw, &options) : NATS_NO_MEMORY;
        if (!raw) message.release();  // the client took it
        if (status == NATS_MAX_PAYLOAD) {
            if (sent > 0) break;
            return Status::Refused("larger than the server takes (" +
                                   std::to_string(line.payload.size()) + " bytes)");
        }
        if (status != NATS_OK) {
            // The client of this version fails to list what is pending
            // when nothing ever was.
            if (sent > 0) DropPending();
            return Status::Failed(natsStatus_GetText(status));
        }
        // The first entry alone, confirmed, before the rest: were the
        // stream missing (deleted, not yet made again), the first entries
        // of a batch could fail and later ones be stored once it is made
        // again, and publishing the batch again would store the failed
        // ones after them.
        if (sent == 0 && batch.size() > 1) {
            if (Status first = Confirm(stop); !first.ok()) return first;
        }
    }
    return Confirm(stop);
}

Status NatsOutbound::Confirm(const std::function<bool()>& stop) {
    // Waited for in short steps, so that a stop request is heard.
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MaxWait = kCompleteStepMs;
    natsStatus status = NATS_TIMEOUT;
    for (std::int64_t waited = 0; status == NATS_TIMEOUT && waited < kPublishWaitMs;
         waited += kCompleteStepMs) {
        if (stop()) {
            DropPending();
            return Status::Stopped();
        }
        status = js_PublishAsyncComplete(publisher_.get(), &options);
    }
    std::string failure;
    {
        std::lock_guard<std::mutex> hold(failureLock_);
        failure = failure_;
    }
    if (status != NATS_OK || !failure.empty()) {
        DropPending();
        return Status::Failed(failure.empty() ? natsStatus_GetText(status) : failure);
    }
    return Status::Ok();
}

void NatsOutbound::DropPending() {
    // What is still unconfirmed goes again with the whole batch; the client
    // must not report on it later.
    natsMsgList pending{};
    if (js_PublishAsyncGetPendingList(&pending, publisher_.get()) == NATS_OK) {
        natsMsgList_Destroy(&pending);
    }
}

void NatsOutbound::PublishFailed(jsCtx*, jsPubAckErr* failure, void* self) {
    auto* outbound = static_cast<NatsOutbound*>(self);
    std::lock_guard<std::mutex> hold(outbound->failureLock_);
    if (!outbound->failure_.empty()) return;
    outbound->failure_ =
        failure->ErrText && *failure->ErrText ? failure->ErrText : natsStatus_GetText(failure->Err);
}

void NatsOutbound::TellOnce(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

}  // namespace forumwright
