#include "console/NatsOutbound.h"

#include <memory>
#include <random>
#include <stdexcept>

#include "console/SpreadLine.h"
#include "console/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::int64_t kPublishWaitMs = 5000;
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
                           StateFile& outbox, StatusLog& log)
    : connection_(&connection),
      machine_(std::move(machine)),
      log_(&log),
      spool_(std::move(queue), spoolLog_),
      epoch_(LoadEpoch(outbox)) {
    jsOptions options;
    jsOptions_Init(&options);
    options.PublishAsync.MaxPending = kPublishBatch;
    options.PublishAsync.ErrHandler = PublishFailed;
    options.PublishAsync.ErrHandlerClosure = this;
    if (natsConnection_JetStream(&publisher_, connection.Get(), &options) != NATS_OK) {
        throw std::runtime_error("cannot set up publishing to the server");
    }
}

NatsOutbound::~NatsOutbound() { jsCtx_Destroy(publisher_); }

Step NatsOutbound::Next() {
    Spool::Next next = spool_.TakeNext();
    log_->Text(spoolLog_.str());
    spoolLog_.str({});
    if (!next.error.empty()) {
        TellOnce(next.error);
        return Step::Stuck;
    }
    if (!next.entry) return Step::Idle;
    // Published now, the batch would wait in the client's reconnect buffer
    // and reach the server after this relay had given up on it.
    if (!connection_->Connected()) return Step::Stuck;
    std::vector<SpooledEntry> batch{std::move(*next.entry)};
    for (std::size_t bytes = batch.front().text.size();
         batch.size() < kPublishBatch && bytes < kBatchBytes;) {
        std::optional<SpooledEntry> after = spool_.EntryAfter(batch.back());
        if (!after) break;
        bytes += after->text.size();
        batch.push_back(std::move(*after));
    }
    std::size_t sent = Publish(batch);
    if (sent == kFailed) return Step::Stuck;
    if (sent == 0) {
        if (std::string error = spool_.MarkDone(batch.front()); !error.empty()) {
            TellOnce(error);
            return Step::Stuck;
        }
        ++skipped_;
        return Step::Skipped;
    }
    if (std::string error = spool_.MarkDone(batch[sent - 1]); !error.empty()) {
        TellOnce(error);
        return Step::Stuck;
    }
    told_.clear();
    published_ += sent;
    return Step::Delivered;
}

std::size_t NatsOutbound::Publish(const std::vector<SpooledEntry>& batch) {
    {
        std::lock_guard<std::mutex> hold(failureLock_);
        failure_.clear();
    }
    std::size_t sent = 0;
    for (; sent < batch.size(); ++sent) {
        const SpooledEntry& entry = batch[sent];
        std::optional<SpreadLine> line = ParseSpreadLine(entry.text);
        if (!line || !IsInboxName(line->forumName)) {
            if (sent > 0) break;  // said and skipped when it comes first
            log_->Line("skipped an entry that is no SPREAD line to a forum inbox: \"" +
                       Excerpt(entry.text) + "\"");
            return 0;
        }
        std::string id = MessageId(machine_, epoch_, entry.serial, entry.offset);
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MsgId = id.c_str();
        Message message = MakeMessage(*line);
        natsMsg* raw = message.get();
        natsStatus status =
            message ? js_PublishMsgAsync(publisher_, &raw, &options) : NATS_NO_MEMORY;
        if (!raw) message.release();  // the client took it
        if (status == NATS_MAX_PAYLOAD) {
            if (sent > 0) break;
            log_->Line("skipped an entry larger than the server takes (" +
                       std::to_string(line->payload.size()) + " bytes): \"" + Excerpt(entry.text) +
                       "\"");
            return 0;
        }
        if (status != NATS_OK) return Failed(natsStatus_GetText(status));
    }
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MaxWait = kPublishWaitMs;
    natsStatus status = js_PublishAsyncComplete(publisher_, &options);
    std::string failure;
    {
        std::lock_guard<std::mutex> hold(failureLock_);
        failure = failure_;
    }
    if (status != NATS_OK || !failure.empty()) {
        return Failed(failure.empty() ? natsStatus_GetText(status) : failure);
    }
    return sent;
}

std::size_t NatsOutbound::Failed(const std::string& cause) {
    // What is still unconfirmed goes again with the whole batch; the client
    // must not report on it later.
    natsMsgList pending{};
    if (js_PublishAsyncGetPendingList(&pending, publisher_) == NATS_OK) {
        natsMsgList_Destroy(&pending);
    }
    TellOnce("cannot publish yet (" + cause + "); the entries stay in the queue");
    return kFailed;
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
