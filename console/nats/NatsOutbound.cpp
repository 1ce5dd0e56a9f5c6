#include "console/nats/NatsOutbound.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "console/Delivery.h"
#include "console/SpreadLine.h"
#include "console/nats/ForumEntry.h"
#include "console/nats/NatsMessage.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// How long the server may leave an entry unconfirmed before the relay
// gives up on it, and the steps in which a stop request is heard meanwhile.
constexpr auto kConfirmWait = std::chrono::milliseconds(5000);
constexpr auto kWaitStep = std::chrono::milliseconds(100);
// At most this many entries, and about this many bytes, are on their way at
// once: enough to keep the connection and the server busy, few enough to
// publish again when the server did not confirm them.
constexpr std::size_t kWindow = 256;
constexpr std::size_t kWindowBytes = 1 << 20;
// How many new IDs an entry gets when each is found taken: only someone
// holding the key could take the next, and then trying on is no help.
constexpr std::uint64_t kNewIds = 8;
// How often a relay whose entries go unnumbered looks whether the stream
// takes the machines' subjects now.
constexpr auto kNumberingLook = std::chrono::minutes(5);

// The message for `line`, its forum name in the header, and, for a
// `number` other than 0, under `machine`'s subject with its origin and
// number in `epoch` ("<epoch>:<number>"); null when the client cannot make it.
Message MakeMessage(const SpreadLine& line, const std::string& machine, const std::string& epoch,
                    std::uint64_t number) {
    std::string subject =
        number == 0 ? ForumSubject(line.forumName) : OriginSubject(line.forumName, machine);
    natsMsg* raw = nullptr;
    natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, line.payload.data(),
                                       static_cast<int>(line.payload.size()));
    Message message(raw, natsMsg_Destroy);
    if (status == NATS_OK) {
        status = natsMsgHeader_Set(raw, std::string(kForumHeader).c_str(),
                                   HexBytes(line.forumName).c_str());
    }
    if (status == NATS_OK && number != 0) {
        status = natsMsgHeader_Set(raw, std::string(kOriginHeader).c_str(), machine.c_str());
    }
    if (status == NATS_OK && number != 0) {
        status = natsMsgHeader_Set(raw, std::string(kNumberHeader).c_str(),
                                   (epoch + ":" + std::to_string(number)).c_str());
    }
    if (status != NATS_OK) message.reset();
    return message;
}

}  // namespace

NatsOutbound::NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                           StateFile& outbox, OutboxRecord names, RelayLog& log)
    : connection_(&connection),
      machine_(std::move(machine)),
      log_(&log),
      spool_(std::move(queue), log),
      outbox_(&outbox),
      names_(std::move(names)),
      nextNumber_(names_.number + 1) {}

Status NatsOutbound::Open(NatsConnection& connection, std::string queue, std::string machine,
                          StateFile& outbox, const OutboxRecord& names,
                          std::shared_ptr<SentEntries> sent, RelayLog& log,
                          std::unique_ptr<NatsOutbound>& outbound) {
    std::unique_ptr<NatsOutbound> self(
        new NatsOutbound(connection, std::move(queue), std::move(machine), outbox, names, log));
    self->sent_ = std::move(sent);
    jsOptions options;
    jsOptions_Init(&options);
    options.PublishAsync.MaxPending = kWindow;
    options.PublishAsync.AckHandler = Answered;
    options.PublishAsync.AckHandlerClosure = self.get();
    jsCtx* publisher = nullptr;
    natsStatus status = natsConnection_JetStream(&publisher, connection.Get(), &options);
    self->publisher_.reset(publisher);
    if (status != NATS_OK) return Status::Failed("cannot set up publishing to the server");
    outbound = std::move(self);
    return Status::Ok();
}

NatsOutbound::~NatsOutbound() {
    Drop();
    publisher_.reset();
}

namespace {

// The SPREAD line of an entry to a forum inbox; nothing for anything else.
std::optional<SpreadLine> ForumLine(const SpooledEntry& entry) {
    std::optional<SpreadLine> line = ParseSpreadLine(entry.text);
    if (line && !IsInboxName(line->forumName)) line.reset();
    return line;
}

}  // namespace

Step NatsOutbound::Next(const std::function<bool()>& stop) {
    return flights_.empty() ? Begin(stop) : Flow(stop);
}

Step NatsOutbound::Begin(const std::function<bool()>& stop) {
    Result<std::optional<SpooledEntry>> taken = spool_.TakeNext();
    if (!taken.ok()) {
        TellOnce(taken.status().cause());
        return Step::Stuck;
    }
    std::optional<SpooledEntry>& entry = *taken;
    flowing_ = flowing_ && entry && connection_->Connected();
    if (!entry) return Step::Idle;
    // Published now, the entry would wait in the client's reconnect buffer
    // and reach the server after this relay had given up on it.
    if (!connection_->Connected()) return Step::Stuck;
    if (ConfirmedBefore(*entry)) {
        if (Status marked = spool_.MarkDone(*entry); !marked.ok()) {
            TellOnce(marked.cause());
            return Step::Stuck;
        }
        return Step::Delivered;
    }
    if (Status known = KnowNumbering(); !known.ok()) return PublishFailed(known);
    std::optional<SpreadLine> line = ForumLine(*entry);
    Status status =
        line ? Publish(*entry, *line) : Status::Refused("that is no SPREAD line to a forum inbox");
    if (status.refused()) {
        log_->Line("skipped an entry " + status.cause() + ": \"" + Excerpt(entry->text) + "\"");
        if (Status marked = spool_.MarkDone(*entry); !marked.ok()) {
            TellOnce(marked.cause());
            return Step::Stuck;
        }
        told_.clear();
        ++skipped_;
        return Step::Skipped;
    }
    if (!status.ok()) return PublishFailed(status);
    if (flowing_ && !Plain(*entry)) return Flow(stop);
    // Sent at once rather than after the client's wait for more to send
    // with it (a millisecond): an entry alone is one that someone waits for.
    // The flush writes at once and waits for the server's answer no longer
    // than a step, so that a stop is heard; Settle hears how it went.
    natsConnection_FlushTimeout(connection_->Get(), kWaitStep.count());
    Step step = Settle(Wait::All, stop);
    flowing_ = step == Step::Delivered;
    return step;
}

Step NatsOutbound::Flow(const std::function<bool()>& stop) {
    std::size_t room = kWindow - flights_.size();
    // Read ahead only with room for a good part of a window: each read
    // costs a pass over the spool.
    if (room < kWindow / 2 || flightBytes_ >= kWindowBytes) return Settle(Wait::First, stop);
    std::size_t sent = 0;
    Status status = Status::Ok();
    if (connection_->Connected()) {
        for (SpooledEntry& entry : spool_.EntriesAfter(last_, room, kWindowBytes - flightBytes_)) {
            std::optional<SpreadLine> line = ForumLine(entry);
            if (!line || Plain(entry)) break;  // said and skipped, or sent alone, when first
            if (status = Publish(std::move(entry), *line); !status.ok()) break;
            ++sent;
        }
    }
    // A failure of the client; one that the server refuses comes first next.
    if (!status.ok() && !status.refused()) return PublishFailed(status);
    return Settle(sent == 0 ? Wait::All : Wait::None, stop);
}

Status NatsOutbound::KnowNumbering() {
    // A stream that the administrator gives the machines' subjects while
    // the relay runs is seen within a look's time.
    auto now = std::chrono::steady_clock::now();
    if (numberingKnown_ && (numbered_ || !loginNumbers_ || now - numberingSeen_ < kNumberingLook)) {
        return Status::Ok();
    }
    Result<bool> takes = StreamTakesOrigins(connection_->JetStream());
    if (!takes.ok()) return takes.status();
    numbered_ = *takes && loginNumbers_;
    numberingKnown_ = true;
    numberingSeen_ = now;
    return Status::Ok();
}

bool NatsOutbound::ConfirmedBefore(const SpooledEntry& entry) const {
    return names_.number != 0 && std::pair(entry.serial, entry.offset) <=
                                     std::pair(names_.numberedSerial, names_.numberedOffset);
}

Status NatsOutbound::Publish(SpooledEntry entry, const SpreadLine& line) {
    std::string id = EntryId(names_, machine_, entry.serial, entry.offset, 0);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    std::uint64_t number = numbered_ ? nextNumber_ : 0;
    Message message = MakeMessage(line, machine_, names_.epochText, number);
    if (!message) return Status::Failed(natsStatus_GetText(NATS_NO_MEMORY));
    natsMsg* raw = message.get();
    {
        std::lock_guard<std::mutex> hold(flightLock_);
        flights_.push_back({entry, std::chrono::steady_clock::now(), line.payload.size()});
        flights_.back().number = number;
        byMessage_[raw] = &flights_.back();
        flightBytes_ += line.payload.size();
    }
    natsStatus status = js_PublishMsgAsync(publisher_.get(), &raw, &options);
    if (!raw) {
        message.release();  // the client took it
        everPublished_ = true;
        last_ = std::move(entry);
        if (number != 0) ++nextNumber_;
        return Status::Ok();
    }
    {
        std::lock_guard<std::mutex> hold(flightLock_);
        byMessage_.erase(message.get());
        flights_.pop_back();
        flightBytes_ -= line.payload.size();
    }
    if (status == NATS_MAX_PAYLOAD) {
        return Status::Refused("larger than the server takes (" +
                               std::to_string(line.payload.size()) + " bytes)");
    }
    return Status::Failed(natsStatus_GetText(status));
}

Step NatsOutbound::Settle(Wait wait, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> hold(flightLock_);
    auto firstUnconfirmed = [&] {
        return std::find_if(flights_.begin(), flights_.end(),
                            [](const Flight& flight) { return !flight.confirmed; });
    };
    for (auto waiting = firstUnconfirmed();
         failure_.empty() && waiting != flights_.end() &&
         (wait == Wait::All || (wait == Wait::First && waiting == flights_.begin()));
         waiting = firstUnconfirmed()) {
        if (stop()) {
            hold.unlock();
            Drop();
            flowing_ = false;
            return Step::Stuck;
        }
        if (std::chrono::steady_clock::now() - waiting->sent > kConfirmWait) {
            failure_ = natsStatus_GetText(NATS_TIMEOUT);
            break;
        }
        answered_.wait_for(hold, kWaitStep);
    }
    std::vector<Flight> run;
    for (; !flights_.empty() && flights_.front().confirmed; flights_.pop_front()) {
        flightBytes_ -= flights_.front().bytes;
        run.push_back(std::move(flights_.front()));
    }
    std::string failure = failure_;
    hold.unlock();
    std::size_t confirmed = 0;
    for (; confirmed < run.size(); ++confirmed) {
        if (Status vouched = Vouch(run[confirmed]); !vouched.ok()) {
            failure = vouched.cause();
            break;
        }
    }
    if (confirmed > 0) {
        Status marked = RecordNumbers(run, confirmed);
        if (marked.ok()) KeepSent(run, confirmed);
        if (marked.ok()) marked = spool_.MarkDone(run[confirmed - 1].entry);
        if (!marked.ok()) {
            Drop();
            flowing_ = false;
            TellOnce(marked.cause());
            return Step::Stuck;
        }
        published_ += confirmed;
        told_.clear();
        if (publishFailed_) {
            log_->Line("publishing again: the entries that waited in the queue go out");
            publishFailed_ = false;
        }
    }
    if (!failure.empty()) return PublishFailed(Status::Failed(failure));
    return Step::Delivered;
}

Status NatsOutbound::RecordNumbers(const std::vector<Flight>& run, std::size_t count) {
    for (std::size_t at = count; at > 0; --at) {
        const Flight& flight = run[at - 1];
        if (flight.number == 0) continue;
        return RecordNumber(*outbox_, names_, flight.entry.serial, flight.entry.offset,
                            flight.number);
    }
    return Status::Ok();
}

void NatsOutbound::KeepSent(const std::vector<Flight>& run, std::size_t count) {
    if (!sent_) return;
    std::vector<SentEntries::Entry> kept;
    for (std::size_t at = 0; at < count; ++at) {
        std::optional<SpreadLine> line = ForumLine(run[at].entry);
        if (run[at].number == 0 || !line) continue;
        kept.push_back({run[at].number, line->forumName, line->payload});
    }
    if (kept.empty()) return;
    Status status = sent_->Keep(names_.epochText, kept);
    if (!status.ok() && !keepFailed_) {
        log_->Line("cannot keep the entries sent, to send them again: " + status.cause());
    }
    keepFailed_ = !status.ok();
}

Step NatsOutbound::PublishFailed(const Status& status) {
    Drop();
    flowing_ = false;
    publishFailed_ = true;
    // Logins made before entries were numbered may not publish under the
    // machine's own subject; the server refuses with no answer to wait for.
    if (numbered_ && LoginRefused(connection_->Get(), kSubjectPrefix)) {
        log_->Line("this login may not publish under " + std::string(kSubjectPrefix) + "*." +
                   machine_ +
                   ": entries go without their number; ask the administrator to make the "
                   "logins again (uvo-console --make-logins)");
        loginNumbers_ = false;
    }
    numberingKnown_ = false;
    TellOnce("cannot publish yet (" + status.cause() + "); the entries stay in the queue");
    return Step::Stuck;
}

void NatsOutbound::Drop() {
    {
        std::lock_guard<std::mutex> hold(flightLock_);
        byMessage_.clear();
        flights_.clear();
        flightBytes_ = 0;
        failure_.clear();
    }
    nextNumber_ = names_.number + 1;
    // The client of this version fails to list what is pending when
    // nothing ever was.
    natsMsgList pending{};
    if (everPublished_ && js_PublishAsyncGetPendingList(&pending, publisher_.get()) == NATS_OK) {
        natsMsgList_Destroy(&pending);
    }
}

Status NatsOutbound::Vouch(const Flight& flight) {
    if (flight.duplicateOf == 0) return Status::Ok();
    std::optional<SpreadLine> line = ForumLine(flight.entry);
    const SpooledEntry& entry = flight.entry;
    std::string id = EntryId(names_, machine_, entry.serial, entry.offset, 0);
    std::uint64_t sequence = flight.duplicateOf;
    for (std::uint64_t again = 1; again <= kNewIds; ++again) {
        Status holds = Holds(sequence, *line);
        if (!holds.refused()) return holds;
        std::string newId = EntryId(names_, machine_, entry.serial, entry.offset, again);
        log_->Line("stream message " + std::to_string(sequence) + " holds this machine's ID " + id +
                   " but not its entry: publishing the entry again as " + newId);
        if (Status sent = PublishAlone(*line, flight.number, newId, sequence); !sent.ok()) {
            return sent;
        }
        if (sequence == 0) return Status::Ok();
        id = newId;
    }
    return Status::Failed("every new ID of the entry is taken");
}

Status NatsOutbound::Holds(std::uint64_t sequence, const SpreadLine& line) {
    natsMsg* raw = nullptr;
    jsErrCode code{};
    natsStatus status = js_GetMsg(&raw, connection_->JetStream(), std::string(kStreamName).c_str(),
                                  sequence, nullptr, &code);
    Message stored(raw, natsMsg_Destroy);
    if (status == NATS_NOT_FOUND) return Status::Refused("gone");
    if (status != NATS_OK) return Status::Failed(natsStatus_GetText(status));
    Result<ForumEntry> held = ReadForumEntry(raw);
    bool same = held.ok() && held->name == line.forumName && held->payload == line.payload;
    return same ? Status::Ok() : Status::Refused("another entry");
}

Status NatsOutbound::PublishAlone(const SpreadLine& line, std::uint64_t number,
                                  const std::string& id, std::uint64_t& duplicateOf) {
    Message message = MakeMessage(line, machine_, names_.epochText, number);
    if (!message) return Status::Failed(natsStatus_GetText(NATS_NO_MEMORY));
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    options.MaxWait = kConfirmWait.count();
    jsPubAck* raw = nullptr;
    jsErrCode code{};
    natsStatus status =
        js_PublishMsg(&raw, connection_->JetStream(), message.get(), &options, &code);
    std::unique_ptr<jsPubAck, decltype(&jsPubAck_Destroy)> ack(raw, jsPubAck_Destroy);
    if (status != NATS_OK) return Status::Failed(natsStatus_GetText(status));
    duplicateOf = ack->Duplicate ? ack->Sequence : 0;
    return Status::Ok();
}

void NatsOutbound::Answered(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* failure,
                            void* self) {
    auto* outbound = static_cast<NatsOutbound*>(self);
    {
        std::lock_guard<std::mutex> hold(outbound->flightLock_);
        // Gone when the relay dropped what was on its way.
        if (auto found = outbound->byMessage_.find(message); found != outbound->byMessage_.end()) {
            if (!failure) {
                found->second->confirmed = true;
                if (ack && ack->Duplicate) found->second->duplicateOf = ack->Sequence;
            } else if (outbound->failure_.empty()) {
                outbound->failure_ = failure->ErrText && *failure->ErrText
                                         ? failure->ErrText
                                         : natsStatus_GetText(failure->Err);
            }
            outbound->byMessage_.erase(found);
        }
    }
    outbound->answered_.notify_one();
    natsMsg_Destroy(message);
}

void NatsOutbound::TellOnce(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

}  // namespace forumwright
