#include "console/nats/NatsLease.h"

#include <unistd.h>

#include <condition_variable>
#include <optional>
#include <random>
#include <utility>

#include "console/nats/NatsMessage.h"
#include "console/nats/NatsStream.h"
#include "console/nats/RetryDelay.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;

// The client library's word for `status`, and its last error after it
// when there is one ("Timeout" is said alone, not as "Timeout: ").
std::string StatusText(natsStatus status) {
    const char* detail = nats_GetLastError(nullptr);
    return std::string(natsStatus_GetText(status)) +
           (detail && *detail ? std::string(": ") + detail : "");
}

// How soon a relay looks again while another may hold or be taking the
// name.
constexpr std::chrono::milliseconds kTryAgain{250};
constexpr int kStopCheckMs = 50;
// How long an ask waits for the holder's answer.
constexpr std::int64_t kAskWaitMs = 1000;
// How long answers are gathered while this relay listens too: the others
// answer at once, as it does.
constexpr std::chrono::milliseconds kGatherFor{300};
constexpr std::chrono::seconds kWatchEvery{1};
constexpr char kKeyPrefix[] = "$KV.";

using Entry = std::unique_ptr<kvEntry, decltype(&kvEntry_Destroy)>;

std::string HostName() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return "an unknown host";
    return name;
}

std::string HostOf(const std::string& value) { return value.substr(0, value.find(' ')); }

// Makes the bucket's stream as the client library makes a bucket, but
// without roll-ups: with them, any login that may write its own key could
// erase every other key with one message (a "Nats-Rollup: all" header).
natsStatus AddBucketStream(jsCtx* jetStream, int replicas) {
    std::string stream = "KV_" + std::string(kLeaseBucket);
    std::string subjects = kKeyPrefix + std::string(kLeaseBucket) + ".>";
    const char* subjectList[] = {subjects.c_str()};
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    config.Name = stream.c_str();
    config.Subjects = subjectList;
    config.SubjectsLen = 1;
    config.MaxMsgsPerSubject = 1;
    config.MaxAge = std::chrono::nanoseconds(kLeaseTime).count();
    config.Storage = js_FileStorage;
    config.Replicas = replicas;
    config.Discard = js_DiscardNew;
    config.DenyDelete = true;
    config.AllowDirect = true;
    config.AllowRollup = false;
    return js_AddStream(nullptr, jetStream, &config, nullptr, nullptr);
}

// The bucket, made when missing.
natsStatus OpenBucket(jsCtx* jetStream, int replicas, kvStore** store) {
    std::string bucket(kLeaseBucket);
    natsStatus status = js_KeyValue(store, jetStream, bucket.c_str());
    if (status != NATS_NOT_FOUND) return status;
    status = AddBucketStream(jetStream, replicas);
    return status == NATS_OK ? js_KeyValue(store, jetStream, bucket.c_str()) : status;
}

// The key's holder and revision, or null when nobody holds it.
Entry Holder(kvStore* store, const std::string& key, natsStatus& status) {
    kvEntry* raw = nullptr;
    status = kvStore_Get(&raw, store, key.c_str());
    return Entry(status == NATS_OK ? raw : nullptr, kvEntry_Destroy);
}

std::string Text(natsMsg* message) {
    return std::string(natsMsg_GetData(message), natsMsg_GetDataLength(message));
}

// Who listens under a name: nobody, a relay that answered (its answer
// given), one that listens but did not answer in time, or no word from the
// server.
enum class Asked { Nobody, Answered, Silent, Failed };

// A server that does not answer a round trip either is no word from it:
// the silence is its own, not a holder's. `status` is what failed.
Asked Ask(natsConnection* connection, const std::string& subject, std::string& answer,
          natsStatus& status) {
    natsMsg* raw = nullptr;
    status = natsConnection_RequestString(&raw, connection, subject.c_str(), "", kAskWaitMs);
    Message reply(raw, natsMsg_Destroy);
    if (status == NATS_OK) {
        answer = Text(raw);
        return Asked::Answered;
    }
    if (status == NATS_NO_RESPONDERS) return Asked::Nobody;
    if (status != NATS_TIMEOUT) return Asked::Failed;
    status = natsConnection_FlushTimeout(connection, kAskWaitMs);
    return status == NATS_OK ? Asked::Silent : Asked::Failed;
}

// Waits `pause`, or less when `stop` says so; true on a stop request.
bool Rest(std::chrono::milliseconds pause, const std::function<bool()>& stop) {
    for (auto until = Clock::now() + pause; !stop() && Clock::now() < until;) {
        nats_Sleep(kStopCheckMs);
    }
    return stop();
}

// The answer of a relay other than this one (which answers `own`) that
// listens under `subject`, or empty; nullopt when the ask cannot be sent.
std::optional<std::string> OtherAnswer(const NatsConnection& relay, const std::string& subject,
                                       const std::string& own) {
    natsConnection* connection = relay.Get();
    std::string replies = relay.NewInbox();
    if (replies.empty()) return std::nullopt;
    natsSubscription* raw = nullptr;
    if (natsConnection_SubscribeSync(&raw, connection, replies.c_str()) != NATS_OK) {
        return std::nullopt;
    }
    Subscription answers(raw, EndSubscription{connection});
    if (natsConnection_PublishRequestString(connection, subject.c_str(), replies.c_str(), "") !=
        NATS_OK) {
        return std::nullopt;
    }
    auto until = Clock::now() + kGatherFor;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        natsMsg* answer = nullptr;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        if (natsSubscription_NextMsg(&answer, answers.get(), left.count() + 1) != NATS_OK) break;
        Message taken(answer, natsMsg_Destroy);
        std::string text = Text(answer);
        if (!text.empty() && text != own) return text;
    }
    return std::string();
}

void Forget(void* answer) { delete static_cast<std::string*>(answer); }

// The line for a login that may not ask or listen under its machine name
// (one made for an earlier version of the relay), which would otherwise let
// a second relay take the name of a running one.
std::string Unpermitted(const std::string& machine) {
    return "this login may not ask or listen under its machine name on " + LeaseSubject(machine) +
           "; ask the administrator to let it publish and subscribe there, with "
           "allow_responses (see docs/server/forum-logins.conf)";
}

}  // namespace

std::string LeaseSubject(const std::string& machine) { return "uvo.machine." + machine; }

Status NatsLease::MakeBucket(const NatsConnection& connection, int replicas) {
    kvStore* raw = nullptr;
    natsStatus status = OpenBucket(connection.JetStream(), replicas, &raw);
    if (raw) kvStore_Destroy(raw);
    // A bucket that an earlier relay made allows roll-ups: taken away.
    jsStreamInfo* info = nullptr;
    std::string stream = "KV_" + std::string(kLeaseBucket);
    if (status == NATS_OK) {
        status = js_GetStreamInfo(&info, connection.JetStream(), stream.c_str(), nullptr, nullptr);
    }
    std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)> held(info, jsStreamInfo_Destroy);
    if (status == NATS_OK && info->Config->AllowRollup) {
        info->Config->AllowRollup = false;
        status = js_UpdateStream(nullptr, connection.JetStream(), info->Config, nullptr, nullptr);
    }
    if (status == NATS_OK) return Status::Ok();
    return Status::Failed("cannot make the bucket " + std::string(kLeaseBucket) + " (" +
                          StatusText(status) + ")");
}

std::string NatsLease::HeldText(const std::string& machine, const std::string& host) {
    return "the machine name " + machine + " is held by another running relay, on host " + host +
           "; give each machine a name of its own with --machine";
}

// The tries of one relay at its name, and what it said of them, each once.
class NatsLease::Taking {
  public:
    using Tried = Result<std::unique_ptr<NatsLease>>;

    Taking(const NatsConnection& connection, const std::string& machine,
           const std::string& workDirToken, int replicas, RelayLog& log)
        : connection_(&connection),
          machine_(machine),
          ownKey_(!workDirToken.empty()),
          replicas_(replicas),
          log_(&log),
          value_(ownKey_ ? HostName() + " " + workDirToken : HostName()),
          subject_(LeaseSubject(machine)) {}

    // How long to wait before the next try.
    std::chrono::milliseconds Pause() { return std::exchange(pause_, kTryAgain); }

    // One try: the lease; none when it must be tried again; or why not.
    Tried Try();

  private:
    // True once the bucket is open; false to try again.
    Result<bool> OpenStore();
    // True once the key names this relay; false to try again.
    Result<bool> Write(const Entry& holder, std::uint64_t& revision);
    // True when nobody holds the name; false to ask again.
    Result<bool> NobodyListens(const Entry& holder);
    // Listens under the name written at `revision`.
    Tried Listen(std::uint64_t revision);
    // Said once: the server cannot answer yet (busy, slow, away, a cluster
    // still electing its leader); asked again after a growing wait.
    void ServerWaits(const std::string& what, natsStatus status);
    static Tried Again(const Result<bool>& step) {
        return step.ok() ? Tried(std::unique_ptr<NatsLease>()) : Tried(step.status());
    }

    const NatsConnection* connection_;
    std::string machine_;
    bool ownKey_;  // the WorkDir has a token: a key naming it was its own
    int replicas_;
    RelayLog* log_;
    // "<host> <token>": what this relay writes and answers, and what the
    // relay killed before it on this WorkDir wrote.
    std::string value_;
    std::string subject_;
    Store store_{nullptr, kvStore_Destroy};
    std::uint64_t seen_ = 0;  // the revision of a key whose writer does not answer
    RetryDelay delay_;
    std::chrono::milliseconds pause_{0};
    bool toldServer_ = false;
    bool toldSilent_ = false;
    bool toldNoJetStream_ = false;
};

NatsLease::Taking::Tried NatsLease::Taking::Try() {
    if (!store_) {
        Result<bool> opened = OpenStore();
        if (!opened.ok() || !*opened) return Again(opened);
    }
    natsStatus status;
    Entry holder = Holder(store_.get(), machine_, status);
    if (!holder && status != NATS_NOT_FOUND) {
        ServerWaits("read the machine name " + machine_, status);
        return Again(false);
    }
    std::uint64_t revision = 0;
    Result<bool> written = Write(holder, revision);
    if (!written.ok() || !*written) return Again(written);
    return Listen(revision);
}

Result<bool> NatsLease::Taking::OpenStore() {
    kvStore* raw = nullptr;
    natsStatus status = OpenBucket(connection_->JetStream(), replicas_, &raw);
    if (status == NATS_OK) {
        store_.reset(raw);
        return true;
    }
    if (LoginRefused(connection_->Get(), "STREAM.CREATE.KV_" + std::string(kLeaseBucket))) {
        return Status::Missing("the bucket " + std::string(kLeaseBucket) + " of machine names");
    }
    // Said apart from any other wait: it needs someone to change the server,
    // and the relay goes on by itself once they have.
    if (status == NATS_NO_RESPONDERS) {
        if (!std::exchange(toldNoJetStream_, true)) {
            log_->Line("the server at " + connection_->Url() + " " + std::string(kNoJetStream) +
                       "; " + delay_.Said());
        }
        pause_ = delay_.Next();
        return false;
    }
    ServerWaits("use the bucket " + std::string(kLeaseBucket) + " of machine names", status);
    return false;
}

Result<bool> NatsLease::Taking::Write(const Entry& holder, std::uint64_t& revision) {
    // Written by an earlier run on this WorkDir, which only one relay at a
    // time serves: a relay killed with -9 and started again.
    if (holder && ownKey_ && value_ == kvEntry_ValueString(holder.get())) {
        return kvStore_Update(&revision, store_.get(), machine_.c_str(), value_.data(),
                              static_cast<int>(value_.size()),
                              kvEntry_Revision(holder.get())) == NATS_OK;
    }
    Result<bool> nobody = NobodyListens(holder);
    if (!nobody.ok() || !*nobody) return nobody;
    // Not made when another made it first, or the server did not answer.
    return kvStore_Create(&revision, store_.get(), machine_.c_str(), value_.data(),
                          static_cast<int>(value_.size())) == NATS_OK;
}

Result<bool> NatsLease::Taking::NobodyListens(const Entry& holder) {
    std::string answer;
    natsStatus status;
    Asked asked = Ask(connection_->Get(), subject_, answer, status);
    if (asked == Asked::Answered) return Status::Taken(HeldText(machine_, HostOf(answer)));
    if (asked == Asked::Silent && LoginRefused(connection_->Get(), subject_)) {
        return Status::Refused(Unpermitted(machine_));
    }
    if (asked == Asked::Silent && !std::exchange(toldSilent_, true)) {
        log_->Line("the relay that holds the machine name " + machine_ +
                   " does not answer; waiting until it does or the server lets it go");
    }
    if (asked == Asked::Failed) ServerWaits("ask for the machine name", status);
    if (asked != Asked::Nobody) return false;
    if (!holder) return true;
    // Nobody listens: the key of a relay about to listen, of one killed (the
    // bucket forgets it soon), or of an earlier version, which renews it
    // while it runs.
    if (seen_ != 0 && kvEntry_Revision(holder.get()) != seen_) {
        return Status::Taken(HeldText(machine_, HostOf(kvEntry_ValueString(holder.get()))));
    }
    seen_ = kvEntry_Revision(holder.get());
    return false;
}

NatsLease::Taking::Tried NatsLease::Taking::Listen(std::uint64_t revision) {
    std::unique_ptr<NatsLease> held(
        new NatsLease(*connection_, std::move(store_), machine_, value_, revision));
    if (!held->listening_) {
        if (LoginRefused(connection_->Get(), subject_)) {
            return Status::Refused(Unpermitted(machine_));
        }
        // The server did not take the subscription (away, or slow to confirm
        // it): the lease gives its key back as it goes, and the name is taken
        // again from the start.
        ServerWaits("listen under the machine name " + machine_, NATS_TIMEOUT);
        return Again(false);
    }
    // One that answers now is a relay that held the name all along but was
    // slow to answer the first ask.
    std::optional<std::string> other = OtherAnswer(*connection_, subject_, held->answer_);
    if (other && !other->empty()) return Status::Taken(HeldText(machine_, HostOf(*other)));
    return Tried(std::move(held));
}

void NatsLease::Taking::ServerWaits(const std::string& what, natsStatus status) {
    if (!std::exchange(toldServer_, true)) {
        log_->Line("cannot " + what + " yet (" + StatusText(status) + "); " + delay_.Said());
    }
    pause_ = delay_.Next();
}

Result<std::unique_ptr<NatsLease>> NatsLease::Take(const NatsConnection& connection,
                                                   const std::string& machine,
                                                   const std::string& workDirToken, int replicas,
                                                   const std::function<bool()>& stop,
                                                   RelayLog& log) {
    Taking taking(connection, machine, workDirToken, replicas, log);
    while (!Rest(taking.Pause(), stop)) {
        Taking::Tried lease = taking.Try();
        if (!lease.ok() || *lease) return lease;
    }
    return Status::Stopped();
}

NatsLease::NatsLease(const NatsConnection& connection, Store store, std::string machine,
                     std::string holder, std::uint64_t revision)
    : connection_(&connection),
      store_(std::move(store)),
      machine_(std::move(machine)),
      holder_(std::move(holder)),
      answer_(HostOf(holder_) + " " + std::to_string(std::random_device()())),
      revision_(revision) {
    natsSubscription* raw = nullptr;
    auto* answer = new std::string(answer_);
    if (natsConnection_Subscribe(&raw, connection.Get(), LeaseSubject(machine_).c_str(), Answer,
                                 answer) != NATS_OK) {
        delete answer;
        return;
    }
    // The answer goes once the last call of Answer has returned.
    natsSubscription_SetOnCompleteCB(raw, Forget, answer);
    Subscription listening(raw, EndSubscription{connection.Get()});
    // Listening on the server before anyone is told that the name is held;
    // the server refuses a subscription its login does not allow only by an
    // error for the connection.
    natsConnection_FlushTimeout(connection.Get(), kAskWaitMs);
    if (LoginRefused(connection.Get(), LeaseSubject(machine_))) return;
    listening_ = std::move(listening);
    watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

NatsLease::~NatsLease() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    listening_.reset();
    if (!Held().ok()) return;
    // Gives the key back at once, unless another relay wrote it by now, or
    // the bucket forgot it: a delete marker written only over this relay's
    // own revision.
    std::string subject = kKeyPrefix + std::string(kLeaseBucket) + "." + machine_;
    natsMsg* marker = nullptr;
    if (natsMsg_Create(&marker, subject.c_str(), nullptr, nullptr, 0) != NATS_OK) return;
    natsMsgHeader_Set(marker, "KV-Operation", "DEL");
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.ExpectLastSubjectSeq = revision_;
    options.MaxWait = 250;  // a server that does not answer soon lets the key expire instead
    js_PublishMsg(nullptr, connection_->JetStream(), marker, &options, nullptr);
    natsMsg_Destroy(marker);
}

Status NatsLease::Held() const {
    std::lock_guard<std::mutex> hold(lostLock_);
    return lost_.empty() ? Status::Ok() : Status::Taken(lost_);
}

void NatsLease::Answer(natsConnection* connection, natsSubscription*, natsMsg* ask, void* answer) {
    Message taken(ask, natsMsg_Destroy);
    if (const char* reply = natsMsg_GetReply(ask); reply && *reply) {
        natsConnection_PublishString(connection, reply, static_cast<std::string*>(answer)->c_str());
    }
}

// After each reconnection, asks whether another relay took the name while
// this one was away: the server dropped this one's listening then, and an
// ask found nobody. Costs the server nothing while the connection lasts.
void NatsLease::Watch(const std::stop_token& stop) {
    std::mutex sleepLock;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> sleeping(sleepLock);
    std::uint64_t reconnections = connection_->Reconnections();
    for (;;) {
        wake.wait_for(sleeping, stop, kWatchEvery, [] { return false; });
        if (stop.stop_requested()) return;
        std::uint64_t now = connection_->Reconnections();
        if (now == reconnections || !connection_->Connected()) continue;
        std::optional<std::string> other =
            OtherAnswer(*connection_, LeaseSubject(machine_), answer_);
        if (!other) continue;  // asked again in a second
        reconnections = now;
        if (other->empty()) continue;
        std::lock_guard<std::mutex> hold(lostLock_);
        lost_ = "another relay took the machine name " + machine_ + ", on host " + HostOf(*other) +
                ", while this one was away from the server";
        return;
    }
}

}  // namespace forumwright
