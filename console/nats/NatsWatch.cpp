#include "console/nats/NatsWatch.h"

#include <algorithm>
#include <utility>

namespace forumwright {
namespace {

constexpr auto kLookEvery = std::chrono::minutes(5);
// How soon after a look messages that come bring the next one, and how
// soon a look that failed is made again.
constexpr auto kLookAgain = std::chrono::seconds(2);
// How many looks that the server answers, kLookAgain apart while nothing
// comes, ask after a request was lost for messages delivered into it: the
// server may deliver into it for a while after the relay made a new one,
// and a cluster may take a while to elect the consumer's new leader.
constexpr int kRechecks = 5;

}  // namespace

NatsWatch::NatsWatch(const NatsConnection& connection, Mending mending, std::int64_t streamCreated,
                     const ConsumerCheck& consumer, RelayLog& log)
    : connection_(&connection),
      jetStream_(connection.JetStream()),
      mending_(std::move(mending)),
      log_(&log),
      streamCreated_(streamCreated),
      consumerStart_(consumer.start),
      lastLook_(Clock::now()),
      nextLook_(lastLook_ + kLookEvery),
      restartAt_(consumer.resumeAt) {}

bool NatsWatch::Restart() {
    Result<ConsumerCheck> made = AddConsumer(jetStream_, mending_.machine, restartAt_);
    if (!made.ok()) {
        if (LoginRefused(connection_->Get(), "CONSUMER")) {
            Tell("this login may not make the consumer of machine " + mending_.machine +
                 " again; ask the administrator to let it create its consumer, or to make it "
                 "again, on the stream " +
                 std::string(kStreamName));
        }
        return false;  // else the server is away: try again on the next step
    }
    consumerStart_ = made->start;
    restartAt_ = 0;
    restarted_ = true;
    return true;
}

void NatsWatch::Tell(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

NatsWatch::Seen NatsWatch::Look(std::uint64_t done, const std::function<bool()>& inFlightNone) {
    lastLook_ = Clock::now();
    nextLook_ = lastLook_ + kLookAgain;  // unless it goes through
    Seen stream = LookAtStream();
    if (stream == Seen::Away) return Seen::Away;
    ConsumerLook consumer;
    if (restartAt_ == 0) {
        consumer = LookAtConsumer(jetStream_, mending_.machine);
        if (!consumer.answered) return Seen::Away;
    }
    bool lost = rechecks_ > 0;
    if (lost) --rechecks_;
    nextLook_ = lastLook_ + kLookEvery;
    if (restartAt_ != 0) return stream;
    std::string change;
    if (consumer.missing) {
        change = "is gone from the server";
    } else if (!consumer.differs.empty()) {
        change = "was changed (" + consumer.differs + ")";
    } else if (consumer.start != consumerStart_) {
        change = "was made again by someone else (it starts at " + consumer.start + ", not at " +
                 consumerStart_ + ")";
    } else if (lost && consumer.unacknowledged > done && inFlightNone()) {
        // Delivered into a request that went with its server (or with the
        // consumer's leader): the server sends them again only when their
        // acknowledgement wait runs out.
        change = "sent messages up to stream message " + std::to_string(consumer.unacknowledged) +
                 " that never came";
    } else {
        told_.clear();
        return Seen::Fit;
    }
    restartAt_ = done + 1;
    rechecks_ = 0;
    log_->Line("the consumer of machine " + mending_.machine + " " + change +
               "; making it again from stream message " + std::to_string(restartAt_));
    return Seen::Fit;
}

// Fit when the stream is there as it was, StreamAnew when it was made anew
// (by this relay, or by someone else), to be read from its start.
NatsWatch::Seen NatsWatch::LookAtStream() {
    std::string name(kStreamName);
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    jsOptions options = LookOptions();
    natsStatus status = js_GetStreamInfo(&info, jetStream_, name.c_str(), &options, &code);
    std::int64_t created = 0;
    if (status == NATS_OK) {
        created = info->Created;
        jsStreamInfo_Destroy(info);
    } else if (status == NATS_NOT_FOUND || code == JSStreamNotFoundErr) {
        Tell("the stream " + name +
             " is gone from the server; entries to send wait in the queue until it is there "
             "again");
        // Made again only once it stayed gone for a while: a batch that was
        // on its way when it went has failed whole by then, rather than
        // failing in part and reaching the new stream with the rest.
        if (!streamGone_) streamGone_ = Clock::now();
        if (Clock::now() - *streamGone_ < kLookAgain) return Seen::Away;
        Result<std::int64_t> made = EnsureStream(jetStream_, mending_.replicas, &options);
        if (made.status().missing() && LoginRefused(connection_->Get(), "STREAM.CREATE")) {
            Tell(mending_.missingStream);
        }
        if (!made.ok()) return Seen::Away;
        created = *made;
    } else {
        return Seen::Away;
    }
    streamGone_.reset();
    if (created == streamCreated_) return Seen::Fit;
    log_->Line("the stream " + name + " was made anew; this machine reads it from its start");
    streamCreated_ = created;
    restartAt_ = 1;
    return Seen::StreamAnew;
}

void NatsWatch::LookSoon() {
    nextLook_ = std::min(nextLook_, std::max(lastLook_ + kLookAgain, Clock::now()));
}

void NatsWatch::Fetched(const NatsPull::Fetched& fetched) {
    if (!fetched.messages.empty()) {
        nextLook_ = std::min(nextLook_, std::max(lastLook_ + kLookAgain, Clock::now()));
    }
    if (fetched.lost) rechecks_ = kRechecks;
    if (fetched.suspect) {
        nextLook_ = Clock::now();
    } else if (fetched.messages.empty() && rechecks_ > 0) {
        nextLook_ = std::min(nextLook_, lastLook_ + kLookAgain);
    }
}

}  // namespace forumwright
