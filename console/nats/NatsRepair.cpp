/*
 * Mends gaps between machines over plain NATS subjects: a machine asks an origin for the numbers
 * it misses, answers requests addressed to it from the entries it kept, and hears the last number
 * each other machine announces. Open makes three subscriptions that share one Shared state, and
 * each handler holds its own heap copy of the shared_ptr, so the state outlives the NatsRepair
 * while a handler may still run. Requests are answered at once on the client's thread. Answers and
 * announcements wait under the mutex until TakeAnswers and TakeAnnounced collect them. Number runs
 * travel as "first-last ..." text, written by RunsText and checked by RunsOfText.
 */
#include "console/nats/NatsRepair.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>

#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// Subjects are kRequestPrefix + origin + "." + asker, kAnswerPrefix + asker + "." + origin, and
// kAnnouncePrefix + origin.
constexpr std::string_view kRequestPrefix = "uvo.repair.";
constexpr std::string_view kAnswerPrefix = "uvo.resend.";
constexpr std::string_view kAnnouncePrefix = "uvo.announce.";
// Numbers stay far below the largest, so that one past a run never wraps.
constexpr std::uint64_t kLargestNumber = std::uint64_t{1} << 62;
// At most this many entries go again for one request; the asker asks again
// for what is still missing.
constexpr std::size_t kMostSentAgain = 500;
// At most this many entries sent again wait for the inbound side.
constexpr std::size_t kMostWaiting = 4 * kMostSentAgain;

// The last token of `subject` when it is `prefix` + `middle` + "." + a
// machine name; empty otherwise.
std::string LastMachine(std::string_view subject, std::string_view prefix,
                        std::string_view middle) {
    // With prefix "uvo.repair." and middle "office-1", the subject "uvo.repair.office-1.office-2"
    // gives "office-2"; IsMachineName decides whether the remainder is accepted.
    std::string head = std::string(prefix) + std::string(middle) + ".";
    if (!subject.starts_with(head)) return {};
    std::string_view machine = subject.substr(head.size());
    return IsMachineName(machine) ? std::string(machine) : std::string();
}

void SetHeader(natsMsg* message, std::string_view name, const std::string& value) {
    // The name is copied so that the client gets a NUL-terminated string.
    natsMsgHeader_Set(message, std::string(name).c_str(), value.c_str());
}

}  // namespace

// Open sets connection, machine, epoch, sent and log before any subscription exists, so handlers
// read them without the lock; the lock guards answers and announced.
struct NatsRepair::Shared {
    natsConnection* connection;
    std::string machine;
    std::string epoch;
    std::shared_ptr<SentEntries> sent;
    RelayLog* log;
    std::mutex lock;
    std::deque<Message> answers;
    std::map<std::string, NatsRepair::Announcement> announced;
};

// {1:3, 7:7} gives "1-3 7-7"; no runs give an empty text.
std::string RunsText(const NumberRuns& runs) {
    std::string text;
    for (const auto& [first, last] : runs) {
        if (!text.empty()) text += ' ';
        text += std::to_string(first) + "-" + std::to_string(last);
    }
    return text;
}

std::optional<NumberRuns> RunsOfText(std::string_view text) {
    NumberRuns runs;
    // Because `after` starts at 0, a first number of 0 is refused, and each run must start above
    // the run before: "1-3 4-5" passes, "1-3 3-5" fails.
    std::uint64_t after = 0;  // the last number of the run before
    while (!text.empty()) {
        std::uint64_t first = 0, last = 0;
        auto [dash, error] = std::from_chars(text.data(), text.data() + text.size(), first);
        // from_chars takes no leading space or '+', so such text fails here, as does a number with
        // no '-' after it.
        if (error != std::errc() || dash == text.data() + text.size() || *dash != '-') return {};
        auto [end, error2] = std::from_chars(dash + 1, text.data() + text.size(), last);
        if (error2 != std::errc() || first <= after || first > last || last >= kLargestNumber) {
            return {};
        }
        runs[first] = last;
        after = last;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (!text.empty()) {
            // Exactly one space separates runs, so a trailing or doubled space fails.
            if (text.front() != ' ' || text.size() == 1) return {};
            text.remove_prefix(1);
        }
        // The check comes after the insert, so a text of kMaxRuns + 1 runs is refused.
        if (runs.size() > kMaxRuns) return {};
    }
    // An empty text is no list.
    if (runs.empty()) return {};
    return runs;
}

namespace {

// Sends again to `asker` what `request` asks of this machine, and names
// what it no longer has. A request that cannot be read is left unanswered.
void AnswerRequest(NatsRepair::Shared& shared, const std::string& asker, std::string_view request) {
    // A request reads "<epoch> <runs>", as Ask builds it.
    std::size_t space = request.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view epoch = request.substr(0, space);
    std::optional<NumberRuns> wanted = RunsOfText(request.substr(space + 1));
    if (!wanted) return;
    NumberRuns lost;
    std::vector<SentEntries::Entry> found;
    // Only this machine's current epoch is looked up in sent; for any other epoch, every wanted
    // number is reported lost.
    if (epoch == shared.epoch) {
        found = shared.sent->Find(epoch, *wanted, lost);
    } else {
        lost = *wanted;
    }
    // Entries past the cap are dropped from this answer.
    if (found.size() > kMostSentAgain) found.resize(kMostSentAgain);
    std::string subject = std::string(kAnswerPrefix) + asker + "." + shared.machine;
    NumberRuns sent;
    for (const SentEntries::Entry& entry : found) {
        natsMsg* raw = nullptr;
        // If a message cannot be created, the loop returns at once, so neither the log line nor
        // the lost notice is sent.
        if (natsMsg_Create(&raw, subject.c_str(), nullptr, entry.payload.data(),
                           static_cast<int>(entry.payload.size())) != NATS_OK) {
            return;
        }
        NatsRepair::Message message(raw, natsMsg_Destroy);
        SetHeader(raw, kForumHeader, HexBytes(entry.forumName));
        SetHeader(raw, kOriginHeader, shared.machine);
        // The number header is "<epoch>:<number>".
        SetHeader(raw, kNumberHeader, shared.epoch + ":" + std::to_string(entry.number));
        natsConnection_PublishMsg(shared.connection, raw);
        // A number one past the last run extends that run, and any other number starts a new one:
        // 4, 5, 6, 9 gives 4-6 and 9-9.
        if (!sent.empty() && std::prev(sent.end())->second + 1 == entry.number) {
            std::prev(sent.end())->second = entry.number;
        } else {
            sent[entry.number] = entry.number;
        }
    }
    if (!sent.empty()) {
        shared.log->Line("sent this machine's entries " + RunsText(sent) + " again to " + asker);
    }
    if (lost.empty()) return;
    natsMsg* raw = nullptr;
    // The lost notice has an empty body and carries its runs in kLostHeader.
    if (natsMsg_Create(&raw, subject.c_str(), nullptr, nullptr, 0) != NATS_OK) return;
    NatsRepair::Message message(raw, natsMsg_Destroy);
    // The notice repeats the epoch that was asked for, which can differ from this machine's own
    // epoch.
    SetHeader(raw, kLostHeader, std::string(epoch) + " " + RunsText(lost));
    natsConnection_PublishMsg(shared.connection, raw);
    shared.log->Line(asker + " asked for this machine's entries " + RunsText(lost) +
                     ", which it no longer has");
}

void OnRequest(natsConnection*, natsSubscription*, natsMsg* raw, void* closure) {
    // The wrapper destroys the client's message when the handler returns.
    NatsRepair::Message message(raw, natsMsg_Destroy);
    // The closure is the heap copy of the shared_ptr made in Listen.
    auto& shared = **static_cast<std::shared_ptr<NatsRepair::Shared>*>(closure);
    // Requests arrive as uvo.repair.<this machine>.<asker>, so the last token names the asker.
    std::string asker = LastMachine(natsMsg_GetSubject(raw), kRequestPrefix, shared.machine);
    if (asker.empty()) return;
    AnswerRequest(shared, asker,
                  std::string_view(natsMsg_GetData(raw),
                                   static_cast<std::size_t>(natsMsg_GetDataLength(raw))));
}

void OnAnswer(natsConnection*, natsSubscription*, natsMsg* raw, void* closure) {
    NatsRepair::Message message(raw, natsMsg_Destroy);
    auto& shared = **static_cast<std::shared_ptr<NatsRepair::Shared>*>(closure);
    std::lock_guard<std::mutex> hold(shared.lock);
    // What an origin floods this machine with waits no further; what is
    // still missing is asked for again.
    if (shared.answers.size() < kMostWaiting) shared.answers.push_back(std::move(message));
}

void OnAnnounce(natsConnection*, natsSubscription*, natsMsg* raw, void* closure) {
    NatsRepair::Message message(raw, natsMsg_Destroy);
    auto& shared = **static_cast<std::shared_ptr<NatsRepair::Shared>*>(closure);
    std::string_view subject = natsMsg_GetSubject(raw);
    // std::min keeps substr in range when the subject is shorter than the prefix.
    std::string origin(subject.substr(std::min(subject.size(), kAnnouncePrefix.size())));
    if (!subject.starts_with(kAnnouncePrefix) || !IsMachineName(origin)) return;
    std::istringstream text(
        std::string(natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw))));
    NatsRepair::Announcement said;
    // This machine's own announcements are ignored, and the body must read "<epoch> <last>" with
    // last below kLargestNumber.
    if (origin == shared.machine || !(text >> said.epoch >> said.last) ||
        said.last >= kLargestNumber) {
        return;
    }
    said.heard = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(shared.lock);
    // One a machine, whatever the machines' number: the latest.
    shared.announced[origin] = said;
}

// The closure goes once the last call of the subscription's handler returned.
void ForgetShared(void* closure) {
    delete static_cast<std::shared_ptr<NatsRepair::Shared>*>(closure);
}

// Subscribes `handler` to `subject` with the shared state; null when the
// client cannot.
Subscription Listen(const NatsConnection& connection, const std::string& subject,
                    natsMsgHandler handler, const std::shared_ptr<NatsRepair::Shared>& shared) {
    natsSubscription* raw = nullptr;
    // Each subscription gets its own copy, so Shared lives until every subscription's completion
    // callback has run.
    auto* closure = new std::shared_ptr<NatsRepair::Shared>(shared);
    if (natsConnection_Subscribe(&raw, connection.Get(), subject.c_str(), handler, closure) !=
        NATS_OK) {
        // No completion callback was set, so the copy is freed here.
        delete closure;
        return Subscription(nullptr, EndSubscription{connection.Get()});
    }
    // The callback is set only after a successful subscribe, so ForgetShared frees each closure
    // exactly once.
    natsSubscription_SetOnCompleteCB(raw, ForgetShared, closure);
    return Subscription(raw, EndSubscription{connection.Get()});
}

}  // namespace

// Both subscriptions start empty; Open fills them.
NatsRepair::NatsRepair(const NatsConnection& connection)
    : connection_(&connection),
      requests_(nullptr, EndSubscription{connection.Get()}),
      answers_(nullptr, EndSubscription{connection.Get()}) {}

std::unique_ptr<NatsRepair> NatsRepair::Open(const NatsConnection& connection, std::string machine,
                                             std::string epoch, std::shared_ptr<SentEntries> sent,
                                             RelayLog& log) {
    // The constructor is private, so Open uses new directly.
    std::unique_ptr<NatsRepair> self(new NatsRepair(connection));
    self->shared_ = std::make_shared<Shared>();
    Shared& shared = *self->shared_;
    shared.connection = connection.Get();
    shared.machine = std::move(machine);
    shared.epoch = std::move(epoch);
    shared.sent = std::move(sent);
    shared.log = &log;
    // The wildcard stands for the asker's name.
    self->requests_ = Listen(connection, std::string(kRequestPrefix) + shared.machine + ".*",
                             OnRequest, self->shared_);
    self->answers_ = Listen(connection, std::string(kAnswerPrefix) + shared.machine + ".*",
                            OnAnswer, self->shared_);
    self->announced_ =
        Listen(connection, std::string(kAnnouncePrefix) + "*", OnAnnounce, self->shared_);
    // The server refuses a subscription its login does not allow only by an
    // error for the connection.
    natsConnection_FlushTimeout(connection.Get(), 2000);
    if (!self->requests_ || !self->answers_ || !self->announced_ ||
        LoginRefused(connection.Get(), "uvo.re") || LoginRefused(connection.Get(), "uvo.an")) {
        log.Line("this login may not ask for missing entries or send them again (" +
                 std::string(kRequestPrefix) + "*." + shared.machine + ", " +
                 std::string(kAnswerPrefix) + "*." + shared.machine +
                 "): a gap is said but not mended; ask the administrator to make the logins "
                 "again (uvo-console --make-logins)");
        // Returning null destroys self, which ends any subscriptions that did succeed.
        return nullptr;
    }
    return self;
}

NatsRepair::~NatsRepair() {
    // Subscriptions end before shared_ is released, and their closures keep Shared alive until
    // they complete.
    requests_.reset();
    answers_.reset();
    announced_.reset();
}

void NatsRepair::Announce(const std::string& epoch, std::uint64_t last) {
    std::string subject = std::string(kAnnouncePrefix) + shared_->machine;
    // The body matches what OnAnnounce reads: epoch, one space, and the number.
    std::string text = epoch + " " + std::to_string(last);
    natsConnection_Publish(connection_->Get(), subject.c_str(), text.data(),
                           static_cast<int>(text.size()));
}

std::map<std::string, NatsRepair::Announcement> NatsRepair::TakeAnnounced() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    // The map is swapped for an empty one, so each announcement is handed out once.
    return std::exchange(shared_->announced, {});
}

void NatsRepair::Ask(const std::string& origin, const std::string& epoch,
                     const NumberRuns& missing) {
    NumberRuns asked;
    for (const auto& run : missing) {
        // The map is ordered, so at most the kMaxRuns lowest runs are asked for, which RunsOfText
        // on the origin accepts.
        if (asked.size() == kMaxRuns) break;
        asked.insert(run);
    }
    std::string subject = std::string(kRequestPrefix) + origin + "." + shared_->machine;
    std::string request = epoch + " " + RunsText(asked);
    natsConnection_Publish(connection_->Get(), subject.c_str(), request.data(),
                           static_cast<int>(request.size()));
}

std::vector<NatsRepair::Message> NatsRepair::TakeAnswers() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    std::vector<Message> taken;
    // Messages leave the queue oldest first, under the same lock that OnAnswer takes.
    for (; !shared_->answers.empty(); shared_->answers.pop_front()) {
        taken.push_back(std::move(shared_->answers.front()));
    }
    return taken;
}

}  // namespace forumwright
