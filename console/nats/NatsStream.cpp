#include "console/nats/NatsStream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "console/nats/Subjects.h"

namespace forumwright {
namespace {

using std::chrono::nanoseconds;
constexpr nanoseconds kDuplicateWindow = std::chrono::hours(24 * 7);
constexpr nanoseconds kShortestDuplicateWindow = std::chrono::hours(24);
constexpr nanoseconds kAckWait = std::chrono::seconds(30);
// A request's batch on its way while the one before is written.
constexpr int kMaxAckPending = 2 * kFetchBatch;

using StreamInfo = std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)>;
using ConsumerInfo = std::unique_ptr<jsConsumerInfo, decltype(&jsConsumerInfo_Destroy)>;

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
    return {config.Subjects, config.Subjects + std::max(config.SubjectsLen, 0)};
}

Status CheckStreamConfig(const jsStreamConfig& config) {
    std::vector<std::string> subjects = SubjectsOf(config);
    std::ranges::sort(subjects);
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
    if (nanoseconds(config.Duplicates) < kShortestDuplicateWindow) {
        return Status::Refused("its duplicate window is shorter than a day");
    }
    return Status::Ok();
}

// The same for an existing consumer's configuration.
Status CheckConsumerConfig(const jsConsumerConfig& config) {
    if (config.DeliverSubject && *config.DeliverSubject) {
        return Status::Refused("it is a push consumer");
    }
    if (config.AckPolicy == js_AckNone) return Status::Refused("it takes no acknowledgements");
    if (config.FilterSubject && *config.FilterSubject && StreamSubjects() != config.FilterSubject) {
        return Status::Refused("it reads only " + std::string(config.FilterSubject));
    }
    if (config.MaxAckPending > 0 && config.MaxAckPending < kFetchBatch) {
        return Status::Refused("it allows fewer unacknowledged messages than one batch");
    }
    return Status::Ok();
}

// Made by an earlier version of the relay, which acknowledged each message
// on its own: made again after the mark, as the relay makes it now.
bool AcknowledgedOneByOne(const jsConsumerConfig& config) {
    return config.AckPolicy == js_AckExplicit;
}

// What in a consumer's configuration differs from what the relay needs, or
// empty: what CheckConsumerConfig refuses and, which a running relay puts
// back besides, one acknowledgement for a batch, and the acknowledgement
// wait it made the consumer with, which keeps a batch from coming again
// while it is being delivered.
std::string ConsumerDrift(const jsConsumerConfig& config) {
    if (Status fits = CheckConsumerConfig(config); !fits.ok()) return fits.cause();
    if (AcknowledgedOneByOne(config)) {
        return "it takes an acknowledgement for each message, not one for all up to a message";
    }
    if (nanoseconds(config.AckWait) == kAckWait) return {};
    auto seconds = [](nanoseconds wait) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
               " s";
    };
    return "its acknowledgement wait is " + seconds(nanoseconds(config.AckWait)) + ", not " +
           seconds(kAckWait);
}

// nats-server answers a look at a consumer that is being deleted with
// neither an error nor the consumer, which the client library gives as a
// consumer with every field empty: it is as good as gone.
bool Vanishing(const jsConsumerInfo& info) { return info.Name == nullptr || *info.Name == 0; }

bool Unacknowledged(const jsConsumerInfo& info) {
    return info.Delivered.Consumer > info.AckFloor.Consumer;
}

std::uint64_t Floor(const jsConsumerInfo& info) {
    return Unacknowledged(info) ? info.AckFloor.Stream : info.Delivered.Stream;
}

}  // namespace

std::string StreamSubjects() { return std::string(kSubjectPrefix) + "*"; }
std::string OriginSubjects() { return std::string(kSubjectPrefix) + "*.*"; }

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
    const char* subjectList[] = {forums.c_str(), origins.c_str()};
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

Result<std::int64_t> EnsureStream(jsCtx* jetStream, int replicas, jsOptions* options,
                                  const NatsOptions& limits) {
    std::string name(kStreamName);
    jsStreamInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetStreamInfo(&raw, jetStream, name.c_str(), options, &code);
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
        config.MaxAge = std::chrono::nanoseconds(std::chrono::days(limits.maxAgeDays)).count();
        // The server wants the window within the age.
        config.Duplicates = std::min(kDuplicateWindow.count(), config.MaxAge);
        config.Replicas = replicas;
        config.MaxBytes = std::int64_t{limits.maxSizeMiB} * 1024 * 1024;
        config.Discard = js_DiscardOld;
        status = js_AddStream(&raw, jetStream, &config, options, &code);
        if (status != NATS_OK) {
            return Status::Missing(Failure("cannot create the stream " + name, status, code));
        }
    } else if (status != NATS_OK) {
        return Status::Failed(Failure("cannot look up the stream " + name, status, code));
    }
    StreamInfo info(raw, jsStreamInfo_Destroy);
    if (Status fits = CheckStreamConfig(*info->Config); !fits.ok()) {
        return Status::Refused("cannot use the stream " + name + ": " + fits.cause());
    }
    return info->Created;
}

Result<ConsumerCheck> EnsureConsumer(jsCtx* jetStream, const std::string& machine,
                                     std::uint64_t startAt) {
    std::string stream(kStreamName);
    jsConsumerInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status =
        js_GetConsumerInfo(&raw, jetStream, stream.c_str(), machine.c_str(), nullptr, &code);
    if (status != NATS_OK && status != NATS_NOT_FOUND && code != JSConsumerNotFoundErr) {
        return Status::Failed(
            Failure("cannot look up the consumer of machine " + machine, status, code));
    }
    ConsumerInfo info(raw, jsConsumerInfo_Destroy);
    if (status != NATS_OK || Vanishing(*info)) return AddConsumer(jetStream, machine, startAt);
    if (Status fits = CheckConsumerConfig(*info->Config); !fits.ok()) {
        return Status::Refused("cannot use the consumer of machine " + machine + ": " +
                               fits.cause());
    }
    std::uint64_t resumeAt = Unacknowledged(*info) ? info->AckFloor.Stream + 1 : 0;
    // Started again where this machine's mark says, or, with no mark yet,
    // after what the consumer holds as done.
    if (AcknowledgedOneByOne(*info->Config)) resumeAt = startAt != 0 ? startAt : Floor(*info) + 1;
    return ConsumerCheck{resumeAt, Floor(*info), ConsumerStart(*info->Config)};
}

Result<ConsumerCheck> AddConsumer(jsCtx* jetStream, const std::string& machine,
                                  std::uint64_t startAt) {
    std::string stream(kStreamName);
    jsErrCode code = static_cast<jsErrCode>(0);
    if (startAt != 0) js_DeleteConsumer(jetStream, stream.c_str(), machine.c_str(), nullptr, &code);
    jsConsumerConfig config;
    jsConsumerConfig_Init(&config);
    config.Durable = machine.c_str();
    config.AckPolicy = js_AckAll;
    config.DeliverPolicy = startAt == 0 ? js_DeliverNew : js_DeliverByStartSequence;
    config.OptStartSeq = startAt;
    config.AckWait = kAckWait.count();
    config.MaxAckPending = kMaxAckPending;
    jsConsumerInfo* raw = nullptr;
    natsStatus status = js_AddConsumer(&raw, jetStream, stream.c_str(), &config, nullptr, &code);
    if (status != NATS_OK) {
        return Status::Failed(
            Failure("cannot create the consumer of machine " + machine, status, code));
    }
    ConsumerInfo info(raw, jsConsumerInfo_Destroy);
    return ConsumerCheck{0, Floor(*info), ConsumerStart(*info->Config)};
}

std::string ConsumerStart(const jsConsumerConfig& config) {
    switch (config.DeliverPolicy) {
        case js_DeliverAll:
            return "the stream's first message";
        case js_DeliverLast:
            return "the stream's last message";
        case js_DeliverNew:
            return "the messages sent after it was made";
        case js_DeliverByStartSequence:
            return "stream message " + std::to_string(config.OptStartSeq);
        case js_DeliverByStartTime:
            return "a time";
        default:
            return "the last message of each forum";
    }
}

jsOptions LookOptions() {
    jsOptions options;
    jsOptions_Init(&options);
    options.Wait = 1000;
    return options;
}

ConsumerLook LookAtConsumer(jsCtx* jetStream, const std::string& machine) {
    jsConsumerInfo* raw = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    jsOptions options = LookOptions();
    natsStatus status = js_GetConsumerInfo(&raw, jetStream, std::string(kStreamName).c_str(),
                                           machine.c_str(), &options, &code);
    if (status == NATS_NOT_FOUND || code == JSConsumerNotFoundErr) return {true, true, {}, {}};
    if (status != NATS_OK) return {};
    ConsumerInfo info(raw, jsConsumerInfo_Destroy);
    return ConsumerLookOf(*info);
}

ConsumerLook ConsumerLookOf(const jsConsumerInfo& info) {
    if (Vanishing(info)) return {true, true, {}, {}};
    return {true, false, ConsumerDrift(*info.Config), ConsumerStart(*info.Config),
            Unacknowledged(info) ? info.Delivered.Stream : 0};
}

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
