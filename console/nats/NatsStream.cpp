/*
 * Finds, makes, checks and widens the one stream that carries every forum, and makes, deletes and
 * inspects the consumers that read it, each through JetStream requests on a context the caller
 * passes in. EnsureStream looks the stream up, creates it when the server says it is not there,
 * and puts either one through CheckStreamConfig. StreamTakesOrigins and AddOriginSubjects deal
 * with a stream that takes the forums' subjects alone. Each failure becomes a Status whose text
 * Failure builds, and the infos the client library allocates are held in unique_ptrs so that every
 * return path frees them.
 */
#include "console/nats/NatsStream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "console/nats/Subjects.h"

namespace forumwright {
namespace {

using std::chrono::nanoseconds;
// The window EnsureStream asks for, in nanoseconds as the client's config fields take it; a stream
// with a shorter MaxAge gets its age instead, so --max-age 2 gives a window of 2 days.
constexpr nanoseconds kDuplicateWindow = std::chrono::hours(24 * 7);
// The least window CheckStreamConfig accepts on a stream already there; a stream EnsureStream made
// with an age of a day or more meets it.
constexpr nanoseconds kShortestDuplicateWindow = std::chrono::hours(24);
// How long the server keeps a consumer that has no pull request: a relay
// killed leaves nothing behind for longer, and one that waits (a full disk)
// makes its consumer again from its mark when it reads on.
constexpr nanoseconds kInactiveFor = std::chrono::minutes(2);

using StreamInfo = std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)>;
using ConsumerInfo = std::unique_ptr<jsConsumerInfo, decltype(&jsConsumerInfo_Destroy)>;

// No responders means nothing listens on the JetStream API, so the fixed kNoJetStream advice
// replaces the status text; otherwise the text is "what: <status text>", with the library's last
// error added in parentheses only when the server gave a JetStream error code and that error text
// exists.
std::string Failure(const std::string& what, natsStatus status, jsErrCode code) {
    if (status == NATS_NO_RESPONDERS) return what + ": the server " + std::string(kNoJetStream);
    const char* detail = nats_GetLastError(nullptr);
    return what + ": " + natsStatus_GetText(status) +
           (code != 0 && detail ? std::string(" (") + detail + ")" : "");
}

// Whether the relay can work with an existing stream's configuration;
// Refused, saying what in it the relay cannot work with.
// The subjects of `config`, in order.
std::vector<std::string> SubjectsOf(const jsStreamConfig& config) {
    // A negative SubjectsLen is clamped to 0 so the range is empty rather than running backwards.
    return {config.Subjects, config.Subjects + std::max(config.SubjectsLen, 0)};
}

Status CheckStreamConfig(const jsStreamConfig& config) {
    std::vector<std::string> subjects = SubjectsOf(config);
    // Sorting makes the comparison ignore the order the server lists subjects in; the prefix
    // followed by "*" sorts before the prefix followed by "*.*", so the two-element vector below
    // is already in sorted order.
    std::ranges::sort(subjects);
    // Only these two sets pass: a stream with an extra or different subject is refused even if it
    // also holds the forums' subjects.
    if (subjects != std::vector{StreamSubjects()} &&
        subjects != std::vector{StreamSubjects(), OriginSubjects()}) {
        return Status::Refused("its subjects are not exactly " + StreamSubjects() + " or " +
                               StreamSubjects() + " and " + OriginSubjects());
    }
    if (config.Storage != js_FileStorage) {
        return Status::Refused("it does not keep messages on disk");
    }
    if (config.Retention != js_LimitsPolicy) {
        return Status::Refused(
            "its retention is not by limits, so one machine's acknowledgement could remove "
            "messages that others have not read");
    }
    // Duplicates is a count of nanoseconds; a window of 23 hours is refused, one of exactly 24
    // hours passes.
    if (nanoseconds(config.Duplicates) < kShortestDuplicateWindow) {
        return Status::Refused("its duplicate window is shorter than a day");
    }
    return Status::Ok();
}

// nats-server answers a look at a consumer that is being deleted with
// neither an error nor the consumer, which the client library gives as a
// consumer with every field empty: it is as good as gone.
bool Vanishing(const jsConsumerInfo& info) { return info.Name == nullptr || *info.Name == 0; }

// True when the consumer has delivered more than it has seen acknowledged, counted in consumer
// sequences.
bool Unacknowledged(const jsConsumerInfo& info) {
    return info.Delivered.Consumer > info.AckFloor.Consumer;
}

// The stream sequence up to which everything counts as done: with deliveries still unacknowledged,
// the ack floor's, else everything delivered is done and the delivered stream sequence is the
// floor.
std::uint64_t Floor(const jsConsumerInfo& info) {
    return Unacknowledged(info) ? info.AckFloor.Stream : info.Delivered.Stream;
}

}  // namespace

std::string StreamSubjects() { return std::string(kSubjectPrefix) + "*"; }
std::string OriginSubjects() { return std::string(kSubjectPrefix) + "*.*"; }

// Uses the one-second LookOptions wait, and any failure, including a stream that is not there,
// comes back as Failed.
Result<bool> StreamTakesOrigins(jsCtx* jetStream) {
    jsStreamInfo* raw = nullptr;
    jsOptions options = LookOptions();
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status =
        js_GetStreamInfo(&raw, jetStream, std::string(kStreamName).c_str(), &options, &code);
    if (status != NATS_OK)
        return Status::Failed(Failure("cannot look up the stream", status, code));
    StreamInfo info(raw, jsStreamInfo_Destroy);
    return std::ranges::count(SubjectsOf(*info->Config), OriginSubjects()) > 0;
}

// Uses the context's own options, not the short look wait, since this runs with the
// administrator's login rather than during a stop.
Status AddOriginSubjects(jsCtx* jetStream) {
    std::string name(kStreamName);
    jsStreamInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetStreamInfo(&raw, jetStream, name.c_str(), nullptr, &code);
    if (status != NATS_OK)
        return Status::Failed(Failure("cannot look up the stream", status, code));
    StreamInfo info(raw, jsStreamInfo_Destroy);
    std::vector<std::string> subjects = SubjectsOf(*info->Config);
    if (std::ranges::count(subjects, OriginSubjects()) > 0) return Status::Ok();
    std::string forums = StreamSubjects(), origins = OriginSubjects();
    // The pointers point into forums and origins, which must outlive js_UpdateStream.
    const char* subjectList[] = {forums.c_str(), origins.c_str()};
    // The rest of the stream's configuration (limits, replicas, window) is copied unchanged; only
    // the subject list is replaced with exactly the two subjects.
    jsStreamConfig config = *info->Config;
    config.Subjects = subjectList;
    config.SubjectsLen = 2;
    jsStreamInfo* updated = nullptr;
    status = js_UpdateStream(&updated, jetStream, &config, nullptr, &code);
    jsStreamInfo_Destroy(updated);
    if (status != NATS_OK) {
        return Status::Failed(
            Failure("cannot add " + origins + " to the stream " + name, status, code));
    }
    return Status::Ok();
}

// Only a not-found answer leads to creation; any other failed lookup is Failed so the caller can
// try again, and a created stream is checked like a found one.
Result<std::int64_t> EnsureStream(jsCtx* jetStream, int replicas, jsOptions* options,
                                  const NatsOptions& limits) {
    std::string name(kStreamName);
    jsStreamInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetStreamInfo(&raw, jetStream, name.c_str(), options, &code);
    // The not-found case is recognised by the client status or by the server's JetStream error
    // code, whichever reports it.
    if (status == NATS_NOT_FOUND || code == JSStreamNotFoundErr) {
        std::string forums = StreamSubjects(), origins = OriginSubjects();
        const char* subjectList[] = {forums.c_str(), origins.c_str()};
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        config.Name = name.c_str();
        config.Subjects = subjectList;
        config.SubjectsLen = 2;
        config.Storage = js_FileStorage;
        config.Retention = js_LimitsPolicy;
        // A whole number of days in nanoseconds: maxAgeDays 90 gives 7,776,000,000,000,000.
        config.MaxAge = std::chrono::nanoseconds(std::chrono::days(limits.maxAgeDays)).count();
        // The server wants the window within the age.
        config.Duplicates = std::min(kDuplicateWindow.count(), config.MaxAge);
        config.Replicas = replicas;
        // Widened to 64 bits before multiplying so large MiB counts do not overflow int: 1024 MiB
        // gives 1,073,741,824 bytes.
        config.MaxBytes = std::int64_t{limits.maxSizeMiB} * 1024 * 1024;
        config.Discard = js_DiscardOld;
        status = js_AddStream(&raw, jetStream, &config, options, &code);
        if (status != NATS_OK) {
            // Missing, not Failed, so the caller can tell a stream this login could not make from
            // a server that did not answer.
            return Status::Missing(Failure("cannot create the stream " + name, status, code));
        }
    } else if (status != NATS_OK) {
        return Status::Failed(Failure("cannot look up the stream " + name, status, code));
    }
    StreamInfo info(raw, jsStreamInfo_Destroy);
    if (Status fits = CheckStreamConfig(*info->Config); !fits.ok()) {
        return Status::Refused("cannot use the stream " + name + ": " + fits.cause());
    }
    // The creation time lets a later look tell a stream made anew from the one first seen.
    return info->Created;
}

// Machine "alpha" with index 3 gives "alpha~3".
std::string ConsumerName(const std::string& machine, int index) {
    return machine + "~" + std::to_string(index);
}

Result<ConsumerCheck> MakeConsumer(jsCtx* jetStream, const std::string& name,
                                   std::uint64_t startAt) {
    // The deletion's result is ignored: a name with no consumer behind it is as good as deleted.
    DeleteConsumer(jetStream, name);
    jsConsumerConfig config;
    jsConsumerConfig_Init(&config);
    config.Name = name.c_str();
    config.AckPolicy = js_AckNone;
    // A startAt of 0 means the messages sent from now on; any other value is the first stream
    // sequence to deliver, and OptStartSeq is set in both cases.
    config.DeliverPolicy = startAt == 0 ? js_DeliverNew : js_DeliverByStartSequence;
    config.OptStartSeq = startAt;
    config.Replicas = 1;
    config.MemoryStorage = true;
    config.InactiveThreshold = kInactiveFor.count();
    jsConsumerInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status =
        js_AddConsumer(&raw, jetStream, std::string(kStreamName).c_str(), &config, nullptr, &code);
    if (status != NATS_OK) {
        return Status::Failed(Failure("cannot create the consumer " + name, status, code));
    }
    ConsumerInfo info(raw, jsConsumerInfo_Destroy);
    // The floor is the delivered stream sequence from the server's answer at creation.
    return ConsumerCheck{info->Delivered.Stream, name};
}

// The error code is not asked for, so only success or failure is known.
bool DeleteConsumer(jsCtx* jetStream, const std::string& name) {
    jsOptions options = LookOptions();
    return js_DeleteConsumer(jetStream, std::string(kStreamName).c_str(), name.c_str(), &options,
                             nullptr) == NATS_OK;
}

// Looks up the consumer named exactly after the machine, without the "~index" suffix ConsumerName
// adds, with the context's default options.
Result<OldConsumer> LookAtOldConsumer(jsCtx* jetStream, const std::string& machine) {
    jsConsumerInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetConsumerInfo(&raw, jetStream, std::string(kStreamName).c_str(),
                                           machine.c_str(), nullptr, &code);
    // A consumer that is not there is no failure: it gives there = false and floor 0.
    if (status == NATS_NOT_FOUND || code == JSConsumerNotFoundErr) return OldConsumer{};
    if (status != NATS_OK) {
        return Status::Failed(
            Failure("cannot look up the earlier consumer of machine " + machine, status, code));
    }
    ConsumerInfo info(raw, jsConsumerInfo_Destroy);
    // A consumer being deleted counts as not there, like one already gone.
    if (Vanishing(*info)) return OldConsumer{};
    return OldConsumer{true, Floor(*info)};
}

jsOptions LookOptions() {
    jsOptions options;
    jsOptions_Init(&options);
    // Wait is in milliseconds: one second.
    options.Wait = 1000;
    return options;
}

// False when the last error is not a refusal, has no text, or names another request.
bool LoginRefused(natsConnection* connection, std::string_view request) {
    const char* text = nullptr;
    natsStatus status = natsConnection_GetLastError(connection, &text);
    return status == NATS_NOT_PERMITTED && text &&
           std::string_view(text).find(request) != std::string_view::npos;
}

std::string MissingStream(const NatsOptions& options, const std::string& what) {
    return what +
           " is missing and this login may not create it; ask the administrator to run "
           "uvo-console --create-stream --server " +
           options.server + " --replicas " + std::to_string(options.replicas) +
           " with the administrator's login";
}

}  // namespace forumwright
