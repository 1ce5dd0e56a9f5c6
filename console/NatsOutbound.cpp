#include "console/NatsOutbound.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "console/SpreadLine.h"
#include "console/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::int64_t kPublishWaitMs = 5000;

std::string Identity(const FirstEntry& entry) {
    return std::to_string(entry.device) + ":" + std::to_string(entry.inode) + ":" +
           std::to_string(entry.length) + ":" +
           std::to_string(std::hash<std::string>{}(entry.text));
}

using Message = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;
using PubAck = std::unique_ptr<jsPubAck, decltype(&jsPubAck_Destroy)>;

}  // namespace

NatsOutbound::NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                           StateFile& state, StatusLog& log)
    : connection_(&connection),
      queue_(std::move(queue)),
      machine_(std::move(machine)),
      state_(&state),
      log_(&log) {
    std::istringstream record(state.Read());
    if (!(record >> std::hex >> epoch_ >> std::dec >> claim_.serial >> claim_.identity)) {
        // A new outbox: an epoch of its own, so that it never repeats the
        // IDs of an outbox whose state was lost.
        epoch_ = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
        claim_ = {};
    }
}

Step NatsOutbound::Next() {
    FirstEntry entry = ReadFirstEntry(queue_);
    if (entry.length == 0) return Step::Idle;
    std::uint64_t serial = ClaimSerial(entry);
    Publish outcome = Send(entry.text, serial);
    if (outcome == Publish::Failed) return Step::Stuck;
    DropFirstEntry(queue_, entry);
    struct stat status;
    if (::stat(queue_.c_str(), &status) == 0 && status.st_ino == entry.inode &&
        status.st_dev == entry.device) {
        log_->Line("cannot drop a published entry from " + queue_ + "; trying again");
        return Step::Stuck;
    }
    if (outcome == Publish::Stored) ++published_;
    if (outcome == Publish::Refused) ++skipped_;
    return outcome == Publish::Stored ? Step::Delivered : Step::Skipped;
}

std::uint64_t NatsOutbound::ClaimSerial(const FirstEntry& entry) {
    std::string identity = Identity(entry);
    if (identity == claim_.identity) return claim_.serial;
    Claim next{claim_.serial + 1, identity};
    std::ostringstream record;
    record << std::hex << epoch_ << std::dec << " " << next.serial << " " << next.identity;
    state_->Write(record.str());
    claim_ = next;
    return claim_.serial;
}

NatsOutbound::Publish NatsOutbound::Send(const std::string& entryText, std::uint64_t serial) {
    std::optional<SpreadLine> line = ParseSpreadLine(entryText);
    if (!line || !IsInboxName(line->forumName)) {
        log_->Line("skipped an entry that is no SPREAD line to a forum inbox: \"" +
                   Excerpt(entryText) + "\"");
        return Publish::Refused;
    }
    std::string subject = ForumSubject(line->forumName);
    natsMsg* raw = nullptr;
    natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, line->payload.data(),
                                       static_cast<int>(line->payload.size()));
    Message message(raw, natsMsg_Destroy);
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(raw, std::string(kForumHeader).c_str(),
                                   HexBytes(line->forumName).c_str());
    }
    std::string id = MessageId(machine_, epoch_, serial);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    options.MaxWait = kPublishWaitMs;
    jsPubAck* ackRaw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    if (status == NATS_OK) {
        status = js_PublishMsg(&ackRaw, connection_->JetStream(), raw, &options, &code);
    }
    PubAck ack(ackRaw, jsPubAck_Destroy);
    if (status == NATS_MAX_PAYLOAD) {
        log_->Line("skipped an entry larger than the server takes (" +
                   std::to_string(line->payload.size()) + " bytes): \"" + Excerpt(entryText) +
                   "\"");
        return Publish::Refused;
    }
    if (status != NATS_OK) {
        if (!failing_) {
            log_->Line(std::string("cannot publish yet (") + natsStatus_GetText(status) +
                       "); the entry stays in the queue");
        }
        failing_ = true;
        return Publish::Failed;
    }
    failing_ = false;
    return Publish::Stored;
}

}  // namespace forumwright
