#include "console/nats/NatsRelay.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "console/ExitCodes.h"
#include "console/RelayStateWriter.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsInbound.h"
#include "console/nats/NatsLease.h"
#include "console/nats/NatsLogin.h"
#include "console/nats/NatsOutbound.h"
#include "console/nats/NatsRepair.h"
#include "console/nats/NatsStream.h"
#include "console/nats/OutboxRecord.h"
#include "console/nats/RetryDelay.h"
#include "console/nats/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr std::chrono::milliseconds kRetryPause{1000};

// How the relay's work over one connection ended: with the code the relay
// exits with, or with the connection closed by the client for a cause that
// connecting again may mend.
struct Ended {
    int exitCode = kExitDone;
    bool connectAgain = false;
};

// The inbound side on a thread of its own. A failure there (a mark that
// cannot be written) ends the relay, since going on would repeat entries.
class InboundThread {
  public:
    explicit InboundThread(NatsInbound& inbound)
        : thread_([this, &inbound](std::stop_token stop) { Run(inbound, stop); }) {}

    // Ok while the side goes on; why it ended, once it did.
    Status Failure() const { return failed_ ? failure_ : Status::Ok(); }

  private:
    void Run(NatsInbound& inbound, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (Status stepped = inbound.Step(stop); !stepped.ok()) {
                failure_ = stepped;
                failed_ = true;
                return;
            }
        }
    }

    Status failure_ = Status::Ok();  // set before failed_
    std::atomic<bool> failed_ = false;
    std::jthread thread_;
};

// Connected to the server of `connection`, or waiting for one.
void Follow(RelayStateWriter& record, const NatsConnection& connection) {
    if (connection.Connected()) {
        record.Set(RelayState::Connected, connection.Url());
    } else {
        record.Set(RelayState::Waiting);
    }
}

// What the relay moved, for its stop line.
struct Moved {
    std::uint64_t published = 0;
    std::uint64_t publishSkipped = 0;
    std::uint64_t delivered = 0;
    std::uint64_t deliverSkipped = 0;
    std::string waiting;  // the kept entry, or empty

    // Adds what one connection's two sides moved; the kept entry is theirs.
    void Add(const NatsOutbound& outbound, const NatsInbound& inbound) {
        published += outbound.Published();
        publishSkipped += outbound.Skipped();
        delivered += inbound.Delivered();
        deliverSkipped += inbound.Skipped();
        waiting = inbound.Waiting();
    }
};

// Waits `pause`, or less when a stop is requested; true on a stop request.
bool Pause(QueueWatch& watch, std::chrono::milliseconds pause) {
    auto deadline = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (watch.Wait(left + std::chrono::milliseconds(1)) == QueueWatch::Wake::Stop) return true;
    }
    return watch.StopRequested();
}

// Makes the first consumer of `machine`, from stream sequence `first` (0:
// the messages sent from now on). A machine that read through the durable
// consumer an earlier version made, and has no mark, reads on from where
// that consumer stood; the relay deletes it once the mark holds that.
Status MakeFirstConsumer(NatsInbound::Start& served, jsCtx* jetStream, const std::string& machine,
                         std::uint64_t first) {
    Result<OldConsumer> old = LookAtOldConsumer(jetStream, machine);
    if (!old.ok()) return old.status();
    if (first == 0 && old->there) first = old->floor + 1;
    Result<ConsumerCheck> consumer = MakeConsumer(jetStream, ConsumerName(machine, 0), first);
    if (!consumer.ok()) return consumer.status();
    served.consumer = *consumer;
    served.oldConsumer = old->there;
    return Status::Ok();
}

// Makes sure of the stream and the consumer, trying again while the server
// cannot answer (busy, slow, a cluster still electing its leader), after
// waits that grow and are spread so that relays starting together do not
// ask again together.
Status Prepare(NatsInbound::Start& served, const NatsConnection& connection,
               const NatsOptions& options, const StateFile& mark, QueueWatch& watch,
               RelayLog& log) {
    jsCtx* jetStream = connection.JetStream();
    RetryDelay delay;
    for (bool told = false;; told = true) {
        Result<std::int64_t> stream = EnsureStream(jetStream, options.replicas, nullptr, options);
        Status status = stream.status();
        if (stream.ok()) {
            Result<std::uint64_t> first = FirstToRead(mark, *stream);
            if (!first.ok()) return first.status();
            status = MakeFirstConsumer(served, jetStream, options.machine, *first);
            if (status.ok()) {
                served.streamCreated = *stream;
                return status;
            }
        }
        if (!status.ok() && LoginRefused(connection.Get(), "CONSUMER")) {
            return Status::Refused("this login may not make the consumer of machine " +
                                   options.machine +
                                   "; ask the administrator to make the logins again with "
                                   "uvo-console --make-logins");
        }
        if (status.missing() && LoginRefused(connection.Get(), "STREAM.CREATE")) {
            return Status::Missing(MissingStream(options));
        }
        if (status.refused()) return status;
        if (!told) log.Line(status.cause() + "; " + delay.Said());
        if (Pause(watch, delay.Next())) return Status::Stopped();
    }
}

int ExitCode(const Status& status) {
    if (status.refused()) return kExitServerRefused;
    if (status.taken()) return kExitMachineTaken;
    if (status.missing()) return kExitNoStream;
    return status.stopped() ? kExitDone : kExitUnusable;
}

std::string Summary(const Moved& moved) {
    return "stopped: published " + std::to_string(moved.published) + " entries (" +
           std::to_string(moved.publishSkipped) + " skipped), delivered " +
           std::to_string(moved.delivered) + " messages into inboxes (" +
           std::to_string(moved.deliverSkipped) + " skipped)" +
           (moved.waiting.empty()
                ? ""
                : "; still waiting: " + moved.waiting + ", not marked done, so it comes again");
}

// The outbound side, on the calling thread, until a stop request or a
// failure that ends the relay.
Ended Serve(NatsOutbound& outbound, const InboundThread& reader, const NatsConnection& connection,
            const NatsLease& lease, NatsRepair* repair, QueueWatch& watch, RelayLog& log,
            RelayStateWriter& record) {
    auto stop = [&] { return watch.StopRequested(); };
    // Announced once the queue is first used up, too: a machine that was
    // away hears it.
    std::uint64_t announced = 0;
    while (!stop()) {
        Follow(record, connection);
        if (Status failure = reader.Failure(); !failure.ok()) {
            log.Line(failure.cause() + "; stopping, so that nothing is delivered twice");
            return {kExitUnusable};
        }
        if (Status closed = connection.Closed(); !closed.ok()) {
            if (closed.refused()) {
                log.Line(closed.cause());
                return {kExitServerRefused};
            }
            log.Line(closed.cause() + "; connecting again");
            return {kExitDone, true};
        }
        if (Status held = lease.Held(); !held.ok()) {
            log.Line(held.cause() +
                     "; stopping, so that the two do not share one machine's messages");
            return {kExitMachineTaken};
        }
        Step step = outbound.Next(stop);
        if (step == Step::Delivered || step == Step::Skipped) continue;
        if (step == Step::Stuck && Pause(watch, kRetryPause)) break;
        // Once a run of entries is out, the machines hear its last number.
        if (step == Step::Idle && repair && outbound.LastNumber() > announced) {
            announced = outbound.LastNumber();
            repair->Announce(outbound.Epoch(), announced);
        }
        if (step == Step::Idle && watch.Wait(kRetryPause) == QueueWatch::Wake::Stop) break;
    }
    return {kExitDone};
}

bool LoginInUrl(const NatsOptions& options, RelayLog& log) {
    if (!UrlCarriesLogin(options.server)) return false;
    log.Line(
        "--server must not carry a user or password, which every user of this machine "
        "could read; give them in UVO_NATS_USER and UVO_NATS_PASSWORD or --credentials");
    return true;
}

// True when the server refuses the subscriptions of `connection` under
// `prefix`, where its replies come: a login made for an earlier version,
// with which every request would wait for its answer in vain.
bool RepliesRefused(natsConnection* connection, const std::string& prefix) {
    natsSubscription* raw = nullptr;
    std::string subject = prefix + ".check";
    if (natsConnection_SubscribeSync(&raw, connection, subject.c_str()) != NATS_OK) return false;
    Subscription check(raw, EndSubscription{connection});
    natsConnection_FlushTimeout(connection, kRetryPause.count());
    return LoginRefused(connection, "Subscription to \"" + prefix);
}

// Connects with the login and the CA file of `options` and gives what
// `serve` gives with the connection; gives the exit code, the cause said,
// when it cannot connect.
Ended WithConnection(const NatsOptions& options, QueueWatch& watch, RelayLog& log,
                     const std::function<Ended(NatsConnection& connection)>& serve) {
    if (LoginInUrl(options, log)) return {kExitUsage};
    Result<NatsLogin> login = LoadNatsLogin(options.credentialsFile);
    Status usable = login.ok() ? CheckCaFile(options.caFile) : login.status();
    if (!usable.ok()) {
        log.Line(usable.cause());
        return {kExitLoginUnusable};
    }
    Result<std::unique_ptr<NatsConnection>> connection =
        NatsConnection::Open(options, *login, log, [&] { return watch.StopRequested(); });
    Status status = connection.status();
    std::string prefix = ConnectionInboxPrefix(options, *login);
    if (status.ok() && !prefix.empty() && RepliesRefused((*connection)->Get(), prefix)) {
        status = Status::Refused("this login may not subscribe under " + prefix +
                                 ", where the server answers this relay; ask the administrator "
                                 "to let it subscribe to \"" +
                                 prefix + ".>\" (see docs/server/forum-logins.conf)");
    }
    if (status.refused()) log.Line(status.cause());
    return status.ok() ? serve(**connection) : Ended{ExitCode(status)};
}

// Connects, takes the machine's name, makes sure of the stream and the
// consumer and serves until stopped; gives the exit code.
Ended ServeAcrossMachines(NatsConnection& connection, const NatsOptions& options,
                          const std::string& queueFolder, const std::string& queue,
                          const std::vector<std::string>& folders, QueueWatch& watch, RelayLog& log,
                          RelayStateWriter& record, Moved& moved) {
    Result<StateFile> outbox =
        StateFile::Open(queueFolder + "/" + OutboxStateName(options.machine));
    Result<StateFile> mark =
        outbox.ok() ? StateFile::Open(queueFolder + "/" + InboxMarkName(options.machine))
                    : outbox.status();
    if (!mark.ok()) {
        log.Line(mark.status().cause());
        return {kExitUnusable};
    }
    OutboxRecord names;
    Status status = LoadOutboxRecord(*outbox, queueFolder, names);
    if (!status.ok()) {
        log.Line(status.cause());
        return {kExitUnusable};
    }
    auto stop = [&] { return watch.StopRequested(); };
    // The outbox's epoch, drawn once per WorkDir and machine, tells this
    // WorkDir's earlier runs from other relays; its key stays here.
    Result<std::unique_ptr<NatsLease>> lease =
        NatsLease::Take(connection, options.machine, names.epochText, options.replicas, stop, log);
    status = lease.status();
    if (status.missing()) status = Status::Missing(MissingStream(options, status.cause()));
    NatsInbound::Start served;
    if (status.ok()) status = Prepare(served, connection, options, *mark, watch, log);
    if (!status.ok()) {
        if (!status.stopped()) log.Line(status.cause());
        return {ExitCode(status)};
    }
    log.Line("connected to " + connection.Url() + " as machine " + options.machine);
    std::unique_ptr<NatsOutbound> outbound;
    auto sent = std::make_shared<SentEntries>(queueFolder + "/" + SentRecordName(options.machine),
                                              std::chrono::hours(24) * options.keepSentDays);
    if (Status opened = sent->Open(); !opened.ok()) log.Line(opened.cause());
    status =
        NatsOutbound::Open(connection, queue, options.machine, *outbox, names, sent, log, outbound);
    if (!status.ok()) {
        log.Line(status.cause());
        return {ExitCode(status)};
    }
    Result<std::unique_ptr<NatsInbound>> opened =
        NatsInbound::Open(connection, {options.machine, options.replicas, MissingStream(options)},
                          {folders, options.forums, options.history}, served,
                          {*mark, queueFolder + "/" + InboxKeptName(options.machine),
                           queueFolder + "/" + HistoryRecordName(options.machine),
                           queueFolder + "/" + OriginRecordName(options.machine)},
                          log);
    if (!opened.ok()) {
        log.Line(opened.status().cause());
        return {ExitCode(opened.status())};
    }
    NatsInbound& inbound = **opened;
    if (served.oldConsumer && DeleteConsumer(connection.JetStream(), options.machine)) {
        log.Line("deleted the durable consumer " + options.machine +
                 " of the earlier version; this machine reads on from its mark");
    }
    std::unique_ptr<NatsRepair> repair =
        NatsRepair::Open(connection, options.machine, names.epochText, sent, log);
    if (repair) inbound.MendThrough(*repair);
    Ended ended;
    {
        InboundThread reader(inbound);
        ended = Serve(*outbound, reader, connection, **lease, repair.get(), watch, log, record);
    }
    moved.Add(*outbound, inbound);
    return ended;
}

// Makes the stream and the lease bucket on the server of `connection`;
// gives the exit code.
int CreateStreamAndBucket(NatsConnection& connection, const NatsOptions& options, RelayLog& log) {
    Result<std::int64_t> stream =
        EnsureStream(connection.JetStream(), options.replicas, nullptr, options);
    if (stream.status().missing() && LoginRefused(connection.Get(), "STREAM.CREATE")) {
        log.Line("this login may not create the stream " + std::string(kStreamName) +
                 ": use the administrator's login");
        return kExitNoStream;
    }
    if (!stream.ok()) {
        log.Line(stream.status().cause());
        return kExitServerRefused;
    }
    // A stream that an earlier version made takes the machines' numbered
    // entries from now on.
    if (Status origins = AddOriginSubjects(connection.JetStream()); !origins.ok()) {
        log.Line(origins.cause());
        return kExitServerRefused;
    }
    if (Status bucket = NatsLease::MakeBucket(connection, options.replicas); !bucket.ok()) {
        log.Line(bucket.cause());
        return kExitServerRefused;
    }
    log.Line("the stream " + std::string(kStreamName) + " and the bucket " +
             std::string(kLeaseBucket) + " are ready on " + connection.Url());
    return kExitDone;
}

}  // namespace

int RunNatsRelay(const NatsOptions& options, const std::string& queueFolder,
                 const std::string& queue, const std::vector<std::string>& folders,
                 QueueWatch& watch, RelayLog& log) {
    Moved moved;
    int exitCode = 0;
    RelayStateWriter record(queueFolder, log, options.server);
    record.Set(RelayState::Waiting);
    try {
        // A connection the client closed for a cause that may pass is made
        // anew, after a wait that grows and is spread as a reconnection's.
        RetryDelay delay;
        Ended ended;
        do {
            ended = WithConnection(options, watch, log, [&](NatsConnection& connection) {
                return ServeAcrossMachines(connection, options, queueFolder, queue, folders, watch,
                                           log, record, moved);
            });
        } while (ended.connectAgain && !Pause(watch, delay.Next()));
        exitCode = ended.exitCode;
    } catch (const std::exception& failure) {
        log.Line(failure.what());
        exitCode = kExitUnusable;
    }
    record.Set(RelayState::Stopped);
    // Every relay that started says that it stopped, connected or not.
    log.Line(Summary(moved));
    return exitCode;
}

int CreateNatsStream(const NatsOptions& given, QueueWatch& watch, RelayLog& log) {
    // Serving no machine, it is answered under its login's own prefix.
    NatsOptions options = given;
    options.machine.clear();
    return WithConnection(options, watch, log,
                          [&](NatsConnection& connection) {
                              return Ended{CreateStreamAndBucket(connection, options, log)};
                          })
        .exitCode;
}

}  // namespace forumwright
