#include "console/nats/NatsWatch.h"

#include <algorithm>
#include <utility>

namespace forumwright {
namespace {

constexpr auto kLookEvery = std::chrono::minutes(5);
// How soon after a look messages that come bring the next one (a stream
// deleted ends no pull request: the consumer goes quietly with it), and how
// soon a look that failed is made again.
constexpr auto kLookAgain = std::chrono::seconds(2);

}  // namespace

NatsWatch::NatsWatch(const NatsConnection& connection, Mending mending, std::int64_t streamCreated,
                     const ConsumerCheck& consumer, RelayLog& log)
    : connection_(&connection),
      jetStream_(connection.JetStream()),
      mending_(std::move(mending)),
      log_(&log),
      streamCreated_(streamCreated),
      consumer_(consumer.name),
      lastLook_(Clock::now()),
      nextLook_(lastLook_ + kLookEvery) {}

NatsWatch::~NatsWatch() {
    if (connection_->Connected()) DeleteConsumer(jetStream_, consumer_);
}

bool NatsWatch::Restart(std::uint64_t done) {
    if (lookFirst_) return false;  // the stream may have gone with the consumer
    // The consumer given up may not answer even its deletion; the server
    // removes it once it has had no pull request for a while.
    DeleteConsumer(jetStream_, consumer_);
    consumerIndex_ = (consumerIndex_ + 1) % kConsumerNames;
    std::string name = ConsumerName(mending_.machine, consumerIndex_);
    std::uint64_t startAt = fromStart_ ? 1 : done + 1;
    Result<ConsumerCheck> made = MakeConsumer(jetStream_, name, startAt);
    if (!made.ok()) {
        if (LoginRefused(connection_->Get(), "CONSUMER")) {
            Tell("this login may not make the consumer " + name +
                 "; ask the administrator to make the logins again with uvo-console "
                 "--make-logins, which lets each machine make its own consumers");
        }
        consumer_ = name;  // given up in its turn at the next try
        return false;
    }
    if (silent_ && !fromStart_) {
        log_->Line("the consumer of machine " + mending_.machine +
                   " stopped answering; reading on from stream message " + std::to_string(startAt) +
                   " through a new one");
    }
    consumer_ = made->name;
    restartPlanned_ = fromStart_ = silent_ = false;
    restarted_ = true;
    told_.clear();
    return true;
}

void NatsWatch::Tell(const std::string& problem) {
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

// Fit when the stream is there as it was, StreamAnew when it was made anew
// (by this relay, or by someone else), to be read from its start.
NatsWatch::Seen NatsWatch::Look() {
    lastLook_ = Clock::now();
    nextLook_ = lastLook_ + kLookAgain;  // unless it goes through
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
    lookFirst_ = false;
    nextLook_ = Clock::now() + kLookEvery;
    if (created == streamCreated_) return Seen::Fit;
    log_->Line("the stream " + name + " was made anew; this machine reads it from its start");
    streamCreated_ = created;
    restartPlanned_ = fromStart_ = true;
    return Seen::StreamAnew;
}

void NatsWatch::LookSoon() {
    nextLook_ = std::min(nextLook_, std::max(lastLook_ + kLookAgain, Clock::now()));
}

void NatsWatch::Fetched(const NatsPull::Fetched& fetched) {
    if (!fetched.messages.empty()) {
        nextLook_ = std::min(nextLook_, std::max(lastLook_ + kLookAgain, Clock::now()));
    }
    if (!fetched.suspect && !fetched.lost) return;
    nextLook_ = Clock::now();
    lookFirst_ = true;
    if (restartPlanned_) return;
    restartPlanned_ = true;
    silent_ = fetched.suspect;
}

}  // namespace forumwright
