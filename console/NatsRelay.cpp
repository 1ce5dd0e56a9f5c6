/*
 * Runs the relay across machines on one NATS connection. RunNatsRelay opens the two state files,
 * then Connect opens the connection and Prepare makes sure of the stream and consumer. It builds
 * the outbound and inbound sides on that connection and runs the inbound side on an InboundThread.
 * Serve drives the outbound side on the calling thread, checking the inbound side's failure and
 * the connection's closed cause before each step. CreateNatsStream only connects and makes sure of
 * the stream.
 */
#include "console/NatsRelay.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "console/ExitCodes.h"
#include "console/NatsConnection.h"
#include "console/NatsInbound.h"
#include "console/NatsLogin.h"
#include "console/NatsOutbound.h"
#include "console/NatsStream.h"
#include "console/Subjects.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// The pause after a stuck step, between Prepare's retries, and the longest idle wait with no queue
// change.
constexpr std::chrono::milliseconds kRetryPause{1000};

// The inbound side on a thread of its own. A failure there (a mark that
// cannot be written) ends the relay, since going on would repeat entries.
class InboundThread {
  public:
    // The lambda captures `inbound` by reference, so it must outlive this value.
    explicit InboundThread(NatsInbound& inbound)
        : thread_([this, &inbound](std::stop_token stop) { Run(inbound, stop); }) {}

    // failure_ is written once, before failed_ is set, so a caller that sees failed_ true reads
    // the whole text.
    std::string Failure() const { return failed_ ? failure_ : std::string(); }

  private:
    void Run(NatsInbound& inbound, const std::stop_token& stop) {
        // The first std::exception from a step ends the loop for good; Serve sees it through
        // Failure() at its next round.
        try {
            while (!stop.stop_requested()) inbound.Step();
        } catch (const std::exception& failure) {
            failure_ = failure.what();
            failed_ = true;
        }
    }

    std::string failure_;
    std::atomic<bool> failed_ = false;
    // Declared last, so the thread starts only after failure_ and failed_ exist. Its destructor,
    // which requests a stop and joins, also runs before theirs.
    std::jthread thread_;
};

// What Connect gives: the connection (null when none can be used), the stream's creation value the
// inbox mark is read against, the consumer, and an exit code that stays 0 when stopped.
struct Served {
    std::unique_ptr<NatsConnection> connection;
    std::int64_t streamCreated = 0;
    ConsumerCheck consumer;
    int exitCode = 0;
};

// Waits `pause`, or less when a stop is requested; true on a stop request.
bool Pause(QueueWatch& watch, std::chrono::milliseconds pause) {
    auto deadline = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        // duration_cast rounds down, so with 0.4 ms left Wait would get 0 and the loop would spin;
        // the extra millisecond prevents that. A Changed wake only goes round again, so only a
        // stop shortens the pause.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (watch.Wait(left + std::chrono::milliseconds(1)) == QueueWatch::Wake::Stop) return true;
    }
    return false;
}

// True when the server refused this login the creation of the stream: it
// answers such a request with no reply, only an error for the connection.
bool CreationRefused(const NatsConnection& connection) {
    const char* text = nullptr;
    natsStatus status = natsConnection_GetLastError(connection.Get(), &text);
    return status == NATS_NOT_PERMITTED && text &&
           std::string_view(text).find("STREAM.CREATE") != std::string_view::npos;
}

std::string MissingStream(const NatsOptions& options) {
    return "the stream " + std::string(kStreamName) +
           " is missing and this login may not create it; ask the administrator to run "
           "uvo-console --create-stream --server " +
           options.server + " --replicas " + std::to_string(options.replicas) +
           " with the administrator's login";
}

// Makes sure of the stream and the consumer, trying again every second
// while the server cannot answer (a cluster still electing its leader).
// Gives why they cannot be used, or empty; empty too when stopped.
std::string Prepare(Served& served, const NatsOptions& options, const StateFile& mark,
                    QueueWatch& watch, StatusLog& log) {
    jsCtx* jetStream = served.connection->JetStream();
    // told is true from the second round on, so a fault that keeps failing is logged once, not
    // every second.
    for (bool told = false;; told = true) {
        StreamCheck stream = EnsureStream(jetStream, options.replicas);
        ConsumerCheck consumer;
        if (stream.error.empty()) {
            std::uint64_t done = ReadDoneMark(mark, stream.created);
            // Resumes after the mark: a done mark of 41 starts the consumer at 42, while 0 passes
            // 0.
            consumer = EnsureConsumer(jetStream, options.machine, done == 0 ? 0 : done + 1);
        }
        if (stream.missing && CreationRefused(*served.connection)) {
            served.exitCode = kExitNoStream;
            return MissingStream(options);
        }
        std::string error = stream.error.empty() ? consumer.error : stream.error;
        // Success or a lasting fault ends the loop; only faults that may clear are tried again.
        if (error.empty() || stream.lasting || consumer.lasting) {
            served.streamCreated = stream.created;
            served.consumer = consumer;
            return error;
        }
        if (!told) log.Line(error + "; trying again every second");
        // On a stop it gives empty, and Connect drops the connection because a stop was requested.
        if (Pause(watch, kRetryPause)) return {};
    }
}

// Connects with the login and the CA file of `options`; a connection that
// cannot be had gives its exit code in `exitCode`.
Served Open(const NatsOptions& options, QueueWatch& watch, StatusLog& log) {
    Served served;
    NatsLogin login = LoadNatsLogin(options.credentialsFile);
    std::string refusal = login.error.empty() ? CaFileRefusal(options.caFile) : login.error;
    if (!refusal.empty()) {
        log.Line(refusal);
        served.exitCode = kExitLoginUnusable;
        return served;
    }
    std::string error;
    served.connection = NatsConnection::Open(
        options, login, log, [&] { return watch.StopRequested(); }, error);
    // No connection and no error means it stopped while connecting, so exitCode stays 0.
    if (!served.connection && !error.empty()) {
        log.Line(error);
        served.exitCode = kExitServerRefused;
    }
    return served;
}

bool LoginInUrl(const NatsOptions& options, StatusLog& log) {
    if (!UrlCarriesLogin(options.server)) return false;
    log.Line(
        "--server must not carry a user or password, which every user of this machine "
        "could read; give them in UVO_NATS_USER and UVO_NATS_PASSWORD or --credentials");
    return true;
}

// Connects and makes sure of the stream and the consumer.
Served Connect(const NatsOptions& options, const StateFile& mark, QueueWatch& watch,
               StatusLog& log) {
    Served served = Open(options, watch, log);
    std::string error;
    if (served.connection) error = Prepare(served, options, mark, watch, log);
    if (!error.empty()) {
        log.Line(error);
        served.connection.reset();
        // Keeps kExitNoStream when Prepare set it; any other failure to prepare is
        // kExitServerRefused.
        if (served.exitCode == 0) served.exitCode = kExitServerRefused;
    }
    if (!served.connection || watch.StopRequested()) {
        served.connection.reset();
        return served;
    }
    log.Line("connected to " + served.connection->Url() + " as machine " + options.machine);
    return served;
}

std::string Summary(const NatsOutbound& outbound, const NatsInbound& inbound) {
    return "stopped: published " + std::to_string(outbound.Published()) + " entries (" +
           std::to_string(outbound.Skipped()) + " skipped), delivered " +
           std::to_string(inbound.Delivered()) + " messages into inboxes (" +
           std::to_string(inbound.Skipped()) + " skipped)" +
           (inbound.Waiting().empty() ? ""
                                      : "; still waiting: " + inbound.Waiting() +
                                            ", not acknowledged, so it comes again");
}

// The outbound side, on the calling thread, until a stop request or a
// failure that ends the relay.
int Serve(NatsOutbound& outbound, const InboundThread& reader, const NatsConnection& connection,
          QueueWatch& watch, StatusLog& log) {
    while (!watch.StopRequested()) {
        if (std::string failure = reader.Failure(); !failure.empty()) {
            log.Line(failure + "; stopping, so that nothing is delivered twice");
            return kExitUnusable;
        }
        if (std::string closed = connection.ClosedCause(); !closed.empty()) {
            log.Line(closed);
            return kExitServerRefused;
        }
        Step step = outbound.Next();
        // Delivered or Skipped goes on at once, draining the spool without waiting.
        if (step == Step::Delivered || step == Step::Skipped) continue;
        // A stuck entry stays next, so a queue change cannot help it and the full pause is waited.
        // Idle waits for a change or a second.
        if (step == Step::Stuck && Pause(watch, kRetryPause)) break;
        if (step == Step::Idle && watch.Wait(kRetryPause) == QueueWatch::Wake::Stop) break;
    }
    return 0;
}

}  // namespace

int RunNatsRelay(const NatsOptions& options, const std::string& queueFolder,
                 const std::string& queue, const std::vector<std::string>& folders,
                 QueueWatch& watch, StatusLog& log) {
    if (LoginInUrl(options, log)) return kExitUsage;
    try {
        // A throw from here on, such as from unusable state, ends the run with kExitUnusable
        // through the catch.
        StateFile outbox(queueFolder + "/" + OutboxStateName(options.machine));
        StateFile mark(queueFolder + "/" + InboxMarkName(options.machine));
        Served served = Connect(options, mark, watch, log);
        if (!served.connection) return served.exitCode;
        NatsOutbound outbound(*served.connection, queue, options.machine, outbox, log);
        NatsInbound inbound(*served.connection, options.machine, folders, options.forums, mark,
                            queueFolder + "/" + InboxKeptName(options.machine),
                            served.streamCreated, served.consumer, log);
        int exitCode = 0;
        {
            // Leaving this block joins the thread, so Summary reads inbound's counts after the
            // inbound side has stopped. outbound and inbound, declared earlier, outlive it.
            InboundThread reader(inbound);
            exitCode = Serve(outbound, reader, *served.connection, watch, log);
        }
        log.Line(Summary(outbound, inbound));
        return exitCode;
    } catch (const std::exception& failure) {
        log.Line(failure.what());
        return kExitUnusable;
    }
}

int CreateNatsStream(const NatsOptions& options, QueueWatch& watch, StatusLog& log) {
    if (LoginInUrl(options, log)) return kExitUsage;
    Served served = Open(options, watch, log);
    if (!served.connection) return served.exitCode;
    // Only the stream: no consumer and no state files. kExitDone on success.
    StreamCheck stream = EnsureStream(served.connection->JetStream(), options.replicas);
    if (stream.missing && CreationRefused(*served.connection)) {
        log.Line("this login may not create the stream " + std::string(kStreamName) +
                 ": use the administrator's login");
        return kExitNoStream;
    }
    if (!stream.error.empty()) {
        log.Line(stream.error);
        return kExitServerRefused;
    }
    log.Line("the stream " + std::string(kStreamName) + " is ready on " + served.connection->Url());
    return kExitDone;
}

}  // namespace forumwright
