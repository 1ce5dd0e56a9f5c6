#include "console/NatsOutbound.h"

#include <memory>
#include <random>

#include "console/SpreadLine.h"
#include "console/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::int64_t kPublishWaitMs = 5000;

using Message = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;
using PubAck = std::unique_ptr<jsPubAck, decltype(&jsPubAck_Destroy)>;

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
      epoch_(LoadEpoch(outbox)) {}

Step NatsOutbound::Next() {
    Spool::Next next = spool_.TakeNext();
    log_->Text(spoolLog_.str());
    spoolLog_.str({});
    if (!next.error.empty()) {
        TellOnce(next.error);
        return Step::Stuck;
    }
    if (!next.entry) return Step::Idle;
    const SpooledEntry& entry = *next.entry;
    Publish outcome = Send(entry.text, MessageId(machine_, epoch_, entry.serial, entry.offset));
    if (outcome == Publish::Failed) return Step::Stuck;
    if (std::string error = spool_.MarkDone(entry); !error.empty()) {
        TellOnce(error);
        return Step::Stuck;
    }
    told_.clear();
    if (outcome == Publish::Stored) ++published_;
    if (outcome == Publish::Refused) ++skipped_;
    return outcome == Publish::Stored ? Step::Delivered : Step::Skipped;
}

NatsOutbound::Publish NatsOutbound::Send(const std::string& entryText, const std::string& id) {
    std::optional<SpreadLine> line = ParseSpreadLine(entryText);
    if (!line || !IsInboxName(line->forumName)) {
        log_->Line("skipped an entry that is no SPREAD line to a forum inbox: \"" +
                   Excerpt(entryText) + "\"");
        return Publish::Refused;
    }
    Message message = MakeMessage(*line);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    options.MaxWait = kPublishWaitMs;
    jsPubAck* ackRaw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status =
        message ? js_PublishMsg(&ackRaw, connection_->JetStream(), message.get(), &options, &code)
                : NATS_NO_MEMORY;
    PubAck ack(ackRaw, jsPubAck_Destroy);
    if (status == NATS_MAX_PAYLOAD) {
        log_->Line("skipped an entry larger than the server takes (" +
                   std::to_string(line->payload.size()) + " bytes): \"" + Excerpt(entryText) +
                   "\"");
        return Publish::Refused;
    }
    if (status != NATS_OK) {
        TellOnce(std::string("cannot publish yet (") + natsStatus_GetText(status) +
                 "); the entry stays in the queue");
        return Publish::Failed;
    }
    return Publish::Stored;
}

void NatsOutbound::TellOnce(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

}  // namespace forumwright
