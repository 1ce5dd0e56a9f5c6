#include "console/nats/NatsInbound.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "console/Delivery.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// The longest a step waits, so that a stop, a look or a kept entry's next
// try is not held up.
constexpr std::int64_t kFetchWaitMs = 500;

// The stream's creation and the sequence done that the mark `text`
// records, if any.
std::optional<std::pair<std::int64_t, std::uint64_t>> DoneRecord(const std::string& text) {
    std::istringstream record(text);
    std::int64_t created = 0;
    std::uint64_t done = 0;
    if (!(record >> created >> done)) return std::nullopt;
    return std::pair(created, done);
}

// The last stream sequence that the mark `text` records as done for the
// stream made at `streamCreated`, or 0.
std::uint64_t DoneIn(const std::string& text, std::int64_t streamCreated) {
    auto record = DoneRecord(text);
    return record && record->first == streamCreated ? record->second : 0;
}

}  // namespace

Result<std::uint64_t> ReadDoneMark(const StateFile& mark, std::int64_t streamCreated) {
    Result<std::string> text = mark.Read();
    if (!text.ok()) return text.status();
    return DoneIn(*text, streamCreated);
}

Result<std::uint64_t> FirstToRead(const StateFile& mark, std::int64_t streamCreated) {
    Result<std::string> text = mark.Read();
    if (!text.ok()) return text.status();
    auto record = DoneRecord(*text);
    if (!record) return std::uint64_t{0};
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

}  // namespace

NatsInbound::NatsInbound(const NatsConnection& connection, Mending mending,
                         const Following& following, StateFile& mark, std::string keptRecord,
                         std::int64_t streamCreated, std::uint64_t done,
                         const ConsumerCheck& consumer, RelayLog& log, Backoff backoff)
    : connection_(&connection),
      jetStream_(connection.JetStream()),
      forums_(following.forums),
      delivery_(following.folders, backoff, std::move(keptRecord)),
      mark_(&mark),
      machine_(mending.machine),
      watch_(connection, std::move(mending), streamCreated, consumer, log),
      log_(&log) {
    done_ = done;
}

Result<std::unique_ptr<NatsInbound>> NatsInbound::Open(const NatsConnection& connection,
                                                       Mending mending, Following following,
                                                       const Start& start, Records records,
                                                       RelayLog& log, Backoff backoff) {
    Result<std::string> marked = records.mark.Read();
    if (!marked.ok()) return marked.status();
    Result<std::unique_ptr<NatsPull>> pull = NatsPull::Open(connection, start.consumer.name);
    if (!pull.ok()) return pull.status();
    std::uint64_t done = DoneIn(*marked, start.streamCreated);
    // A consumer made from a mark (even one of nothing read yet, or of an
    // earlier stream) starts after it; the server moves a start the stream
    // no longer holds up to its first message, and what lies between is a
    // gap to log as removed, not done. Only a machine without a mark reads
    // on from the consumer's floor.
    std::uint64_t from = DoneRecord(*marked) ? done : start.consumer.floor;
    std::unique_ptr<NatsInbound> inbound(new NatsInbound(
        connection, std::move(mending), following, records.mark, std::move(records.kept),
        start.streamCreated, from, start.consumer, log, backoff));
    inbound->pull_ = std::move(*pull);
    if (!records.origins.empty()) {
        Result<StateFile> opened = StateFile::Open(records.origins, kOriginRecordSize);
        if (!opened.ok()) return opened.status();
        inbound->originFile_.emplace(std::move(*opened));
        bool stale = false;
        Result<OriginCounts> counts =
            ReadOriginRecord(*inbound->originFile_, start.streamCreated, done, stale);
        if (!counts.ok()) return counts.status();
        if (stale) {
            log.Line(
                "the record of what each machine's entries delivered here is older than "
                "the done mark: each machine's count starts again");
        }
        inbound->origins_ = std::move(*counts);
    }
    // The servers keep no position for this machine: from its first start
    // on, the mark holds it.
    if (done == 0) {
        inbound->MarkDone(inbound->done_);
        if (inbound->failure_.ok()) inbound->failure_ = records.mark.Sync();
        if (!inbound->failure_.ok()) return inbound->failure_;
    }
    if (records.history.empty()) return inbound;
    // A machine that has read the stream before followed its forums before
    // there was a record.
    NatsInbound* self = inbound.get();
    std::vector<std::string> folders = following.folders;
    Status history = NatsHistory::Open(
        connection.Get(), connection.JetStream(), std::move(following), records.history,
        !marked->empty(),
        [self](const std::string& inbox, const std::string& forumName) {
            return self->Follows(inbox, forumName);
        },
        log, backoff, inbound->history_);
    if (!history.ok()) return history;
    inbound->questions_ =
        std::make_unique<NatsQuestions>(connection.Get(), connection.JetStream(),
                                        std::move(folders), *inbound->history_, log, backoff);
    return inbound;
}

NatsInbound::~NatsInbound() = default;

bool NatsInbound::Mend() {
    if (watch_.LookDue()) {
        NatsWatch::Seen seen = watch_.Look();
        if (seen == NatsWatch::Seen::Away) return false;
        if (seen == NatsWatch::Seen::StreamAnew) {
            done_ = 0;
            held_.clear();  // messages of the old stream
            batch_.reset();
            next_ = 0;
        }
    }
    if (!watch_.RestartPlanned()) return true;
    if (!watch_.Restart(done_)) return false;
    pull_->Use(watch_.Consumer());
    return true;
}

Status NatsInbound::Step(const std::stop_token& stop) {
    // A pull request made while the server is away waits in the client's
    // reconnect buffer and reaches the server, stale, on reconnect: a
    // restart brings dozens, each answered into the subscription at once.
    if (!connection_->Connected() || !Mend()) {
        nats_Sleep(kFetchWaitMs);  // the server is away: try again on the next step
        return Status::Ok();
    }
    if (held_.empty()) {
        MendGaps();
        if (!failure_.ok()) return failure_;
        // Folders that started following while the relay waited get their
        // history before anything new.
        if (!Join("")) {
            if (failure_.ok()) {
                nats_Sleep(std::min<std::int64_t>(history_->RetryIn().count(), kFetchWaitMs));
            }
            return failure_;
        }
        NatsPull::Fetched fetched = pull_->Fetch(std::chrono::milliseconds(kFetchWaitMs));
        watch_.Fetched(fetched);
        if (fetched.messages.empty()) caughtUp_ = std::chrono::steady_clock::now();
        held_ = std::move(fetched.messages);
        next_ = 0;
    }
    DeliverHeld(stop);
    return failure_;
}

// Delivers the fetched messages not yet handled, a batch at a time: each
// inbox gets its messages of the batch in one write and one sync
// (Delivery.h), then the mark moves to the batch's last message. A batch
// whose entries are kept stays in hand with those after it, and nothing new
// is fetched until it is through: the next steps try it again when its time
// comes, waiting meanwhile half a second at a time.
void NatsInbound::DeliverHeld(const std::stop_token& stop) {
    auto wait = delivery_.RetryIn();
    if (history_) wait = std::max(wait, history_->RetryIn());
    if (questions_) wait = std::max(wait, questions_->RetryIn());
    if (wait > std::chrono::milliseconds(0)) {
        nats_Sleep(std::min<std::int64_t>(wait.count(), kFetchWaitMs));
        return;
    }
    std::size_t from = next_;
    Handled handled = Handled::Done;
    while (next_ < held_.size() && !stop.stop_requested() && handled == Handled::Done &&
           failure_.ok()) {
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
    // One sync of the mark for the batch before the next is fetched: the
    // consumer is made again from it, so it must last. The origins'
    // record, written before the mark, is not synced: one that a power cut
    // left behind the mark counts afresh (OriginRecord.h).
    if (failure_.ok() && next_ > from) failure_ = mark_->Sync();
    if (!failure_.ok()) return;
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
    batch.counts = origins_;
    for (batch.end = next_; batch.end < held_.size(); ++batch.end) {
        natsMsg* message = held_[batch.end].get();
        std::uint64_t sequence = StreamSequence(message);
        if (sequence == 0) {
            // No JetStream delivery: nothing to mark.
            log_->Line("skipped a message that carries no stream sequence");
            ++skipped_;
            continue;
        }
        bool jumped = sequence > through + 1;
        if (jumped && batch.end > next_) return Handled::Done;
        if (jumped && !watch_.Restarted()) {
            // Messages before this one were delivered but lost on the way,
            // and the server would send them again only after newer ones.
            watch_.PlanRestart();
            return Handled::Restart;
        }
        watch_.RestartSeen();
        if (jumped && !ReadGap(sequence)) {
            // The server is away, or a message of the gap is kept: from
            // there again, through the consumer.
            watch_.PlanRestart();
            return Handled::Restart;
        }
        // What the gap delivered was counted: this batch, whose first
        // message this is, counts on from there.
        if (jumped) batch.counts = origins_;
        through = std::max(through, done_);
        if (sequence <= through) continue;
        std::optional<Delivery::Entry> entry = Check(message, sequence);
        // Folders that start following its forum get their history first;
        // while that waits, so does this message.
        if (entry && joined.insert(entry->forumName).second && !Join(entry->forumName)) {
            return Handled::Kept;
        }
        if (entry && Counted(message, batch.counts)) batch.entries.push_back(std::move(*entry));
        batch.last = through = sequence;
    }
    return Handled::Done;
}

// Delivers the batch's entries and marks its last message done; false
// while they are kept.
bool NatsInbound::DeliverBatch(const Batch& batch) {
    // A folder that follows but has not had the forum's history yet takes
    // nothing live before it.
    auto takes = [&](const std::string& inbox, const std::string& forumName) {
        return (!history_ || history_->Had(inbox, forumName)) && Follows(inbox, forumName);
    };
    // The questions of answers to threads a run does not list go first.
    if (questions_ && !questions_->Before(batch.entries, takes)) return false;
    if (!batch.entries.empty()) {
        Delivery::Outcome outcome =
            delivery_.Deliver(std::to_string(watch_.StreamCreated()), batch.entries, *log_, takes);
        if (outcome.result == Delivery::Fate::Waiting) return false;
        delivered_ += static_cast<std::uint64_t>(outcome.reached);
    }
    origins_ = batch.counts;
    if (batch.last > done_) MarkDone(batch.last);
    return failure_.ok();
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
            if (!failure_.ok()) return false;
            continue;
        }
        if (status != NATS_OK) {
            tellRemoved(sequence - 1);
            return false;
        }
        tellRemoved(sequence - 1);
        Batch one;
        one.last = sequence;
        one.counts = origins_;
        if (std::optional<Delivery::Entry> entry = Check(stored.get(), sequence)) {
            if (!Join(entry->forumName)) return false;
            if (Counted(stored.get(), one.counts)) one.entries.push_back(std::move(*entry));
        }
        if (!DeliverBatch(one)) return false;
    }
    tellRemoved(before - 1);
    return true;
}

// Records `sequence` as done; a failure is kept in failure_, which ends
// the relay.
void NatsInbound::MarkDone(std::uint64_t sequence) {
    if (originFile_) {
        failure_ = RecordOrigins(*originFile_, origins_, watch_.StreamCreated(), sequence);
        if (!failure_.ok()) return;
    }
    failure_ =
        mark_->Record(std::to_string(watch_.StreamCreated()) + " " + std::to_string(sequence));
    if (!failure_.ok()) return;
    done_ = sequence;
    delivery_.Finished(sequence);
}

// The message as an entry for the inbox of its forum, or nothing, logged,
// when it cannot be a forum message.
std::optional<Delivery::Entry> NatsInbound::Check(natsMsg* message, std::uint64_t sequence) {
    Result<ForumEntry> entry = ReadForumEntry(message);
    if (entry.ok()) return Delivery::Entry{sequence, entry->name, entry->payload};
    log_->Line("skipped stream message " + std::to_string(sequence) + " on " +
               Excerpt(natsMsg_GetSubject(message)) + ": " + entry.status().cause());
    ++skipped_;
    return std::nullopt;
}

namespace {

// The epoch and number of a numbered entry ("<epoch>:<number>"); nothing
// for a message without a number that can be read.
std::optional<std::pair<std::string, std::uint64_t>> NumberOf(natsMsg* message) {
    const char* header = nullptr;
    if (natsMsgHeader_Get(message, std::string(kNumberHeader).c_str(), &header) != NATS_OK) {
        return std::nullopt;
    }
    std::string_view text(header);
    std::size_t colon = text.find(':');
    std::uint64_t number = 0;
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto [end, error] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number == 0) {
        return std::nullopt;
    }
    return std::pair(std::string(text.substr(0, colon)), number);
}

// The origin of an entry sent again to `machine` ("uvo.resend.<machine>.
// <origin>"); empty for any other subject.
std::string SentAgainBy(natsMsg* message, const std::string& machine) {
    std::string_view subject = natsMsg_GetSubject(message);
    std::string head = "uvo.resend." + machine + ".";
    if (!subject.starts_with(head)) return {};
    std::string_view origin = subject.substr(head.size());
    return IsMachineName(origin) ? std::string(origin) : std::string();
}

constexpr auto kFirstAsk = std::chrono::seconds(1);
// How long after an origin's announcement of its last number the stream
// has to bring what it names, this side having caught up since.
constexpr auto kAnnouncedWait = std::chrono::seconds(5);
constexpr auto kLongestAsk = std::chrono::seconds(60);

}  // namespace

bool NatsInbound::Counted(natsMsg* message, OriginCounts& counts) {
    std::optional<std::string> origin = OriginOfSubject(natsMsg_GetSubject(message));
    const char* claimed = nullptr;
    auto number = NumberOf(message);
    if (!originFile_ || !origin || !number ||
        natsMsgHeader_Get(message, std::string(kOriginHeader).c_str(), &claimed) != NATS_OK ||
        *origin != claimed) {
        return true;  // unnumbered: delivered as the stream gives it
    }
    return counts.Count(
        *origin, number->first, number->second,
        [this](const std::string& line) { log_->Line(line); }, repair_ != nullptr);
}

void NatsInbound::MendGaps() {
    if (!repair_ || !originFile_) return;
    for (NatsRepair::Message& taken : repair_->TakeAnswers()) {
        sentAgain_.push_back(std::move(taken));
    }
    while (!sentAgain_.empty() && failure_.ok() && delivery_.RetryIn().count() == 0) {
        if (!TakeSentAgain(sentAgain_.front().get())) return;
        sentAgain_.pop_front();
    }
    HearAnnounced();
    AskWhenDue();
}

void NatsInbound::HearAnnounced() {
    for (auto& [origin, said] : repair_->TakeAnnounced()) announced_[origin] = said;
    bool changed = false;
    for (auto said = announced_.begin(); said != announced_.end();) {
        if (caughtUp_ < said->second.heard + kAnnouncedWait) {
            ++said;
            continue;
        }
        changed |= origins_.Announced(
            said->first, said->second.epoch, said->second.last,
            [this](const std::string& line) { log_->Line(line); }, true);
        said = announced_.erase(said);
    }
    if (changed) RecordCounts();
}

bool NatsInbound::TakeSentAgain(natsMsg* message) {
    std::string origin = SentAgainBy(message, machine_);
    auto say = [this](const std::string& line) { log_->Line(line); };
    const char* lost = nullptr;
    if (origin.empty()) return true;
    if (natsMsgHeader_Get(message, std::string(kLostHeader).c_str(), &lost) == NATS_OK) {
        std::string_view text(lost);
        std::size_t space = text.find(' ');
        std::optional<NumberRuns> runs;
        if (space != std::string_view::npos) runs = RunsOfText(text.substr(space + 1));
        if (!runs) return true;
        origins_.Lost(origin, std::string(text.substr(0, space)), *runs, say);
        RecordCounts();
        return true;
    }
    auto number = NumberOf(message);
    if (!number || !origins_.Misses(origin, number->first, number->second)) return true;
    Result<ForumEntry> entry = ReadSentAgainEntry(message);
    if (!entry.ok()) {
        log_->Line("skipped an entry " + origin + " sent again: " + entry.status().cause());
        return true;
    }
    if (!Join(entry->name)) return false;
    Delivery::Outcome outcome = delivery_.Deliver(
        "sent again by " + origin, {{number->second, entry->name, entry->payload}}, *log_,
        [&](const std::string& inbox, const std::string& forumName) {
            return (!history_ || history_->Had(inbox, forumName)) && Follows(inbox, forumName);
        });
    if (outcome.result == Delivery::Fate::Waiting) return false;
    delivered_ += static_cast<std::uint64_t>(outcome.reached);
    origins_.Count(origin, number->first, number->second, say);
    RecordCounts();
    return failure_.ok();
}

void NatsInbound::AskWhenDue() {
    auto now = std::chrono::steady_clock::now();
    for (const auto& [origin, counts] : origins_.Origins()) {
        if (counts.missing.empty()) {
            asks_.erase(origin);
            continue;
        }
        Asking& asking = asks_[origin];
        if (asking.wait.count() == 0) {
            asking = {now + kFirstAsk, kFirstAsk};
        } else if (now >= asking.next) {
            repair_->Ask(origin, counts.epoch, counts.missing);
            asking.wait = std::min<std::chrono::milliseconds>(asking.wait * 2, kLongestAsk);
            asking.next = now + asking.wait;
        }
    }
}

void NatsInbound::RecordCounts() {
    failure_ = RecordOrigins(*originFile_, origins_, watch_.StreamCreated(), done_);
    if (failure_.ok()) failure_ = originFile_->Sync();
}

bool NatsInbound::Join(const std::string& forumName) {
    if (!history_ || history_->Join(forumName, done_, watch_.StreamCreated())) return true;
    failure_ = history_->Failure();
    // No fetch tells meanwhile that the stream went or was made anew, which
    // would end the history at once.
    if (history_->Unanswered()) watch_.LookSoon();
    return false;
}

bool NatsInbound::Follows(const std::string& inbox, const std::string& forumName) const {
    struct stat status;
    if (::lstat(inbox.c_str(), &status) == 0) return true;
    return std::ranges::any_of(forums_, [&](const std::string& forum) {
        return EqualIgnoringAsciiCase(forum, forumName);
    });
}

}  // namespace forumwright
