#include "console/nats/NatsPull.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"

namespace forumwright {
namespace {

// The longest wait for the next message of a batch while the server says
// that more are there for this consumer, and the longest a batch gathers
// from its first message. A server delivering a burst to a thousand
// consumers sends each its next message 100 ms or more after the last:
// with a shorter wait each message would be a batch of its own, with two
// syncs and a write of the relay's records each.
constexpr std::chrono::milliseconds kBurstGap{250};
constexpr std::chrono::milliseconds kBatchFor{1000};
constexpr std::chrono::seconds kPullExpires{30};
// Each heartbeat of each idle machine costs the server a wakeup and a
// write: at every 2 s they were most of what a thousand idle relays cost
// it.
constexpr std::chrono::seconds kHeartbeat{5};
// A request the server has not spoken of for this long is lost (the
// server, or the request with it): two heartbeats and a margin.
constexpr std::chrono::seconds kUnheard{12};

// Whether `message` came from the consumer `consumer`, and how many
// messages the server still held for it when it sent `message`, as the
// reply subject of each delivery says; 0 when it says nothing. A message
// that says nothing of its consumer is taken (and skipped as carrying no
// stream sequence).
struct Sender {
    bool ours = true;
    std::uint64_t pending = 0;
};
Sender SenderOf(natsMsg* message, const std::string& consumer) {
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, message) != NATS_OK) return {};
    Sender sender{meta->Consumer == nullptr || consumer == meta->Consumer, meta->NumPending};
    jsMsgMetaData_Destroy(meta);
    return sender;
}

}  // namespace

NatsPull::NatsPull(const NatsConnection& connection, std::string consumer)
    : connection_(&connection), consumer_(std::move(consumer)) {
    natsSubscription* answers = nullptr;
    inbox_ = connection.NewInbox();
    if (!inbox_.empty()) {
        natsConnection_SubscribeSync(&answers, connection.Get(), (inbox_ + ".*").c_str());
    }
    answers_ = Subscription(answers, EndSubscription{connection.Get()});
}

Result<std::unique_ptr<NatsPull>> NatsPull::Open(const NatsConnection& connection,
                                                 std::string consumer) {
    std::unique_ptr<NatsPull> pull(new NatsPull(connection, consumer));
    if (!pull->answers_) return Status::Failed("cannot read through the consumer " + consumer);
    return pull;
}

bool NatsPull::Pull() {
    std::string next = "$JS.API.CONSUMER.MSG.NEXT." + std::string(kStreamName) + "." + consumer_;
    std::string reply = inbox_ + "." + std::to_string(++requests_);
    std::string request =
        "{\"batch\":" + std::to_string(kFetchBatch) +
        ",\"expires\":" + std::to_string(std::chrono::nanoseconds(kPullExpires).count()) +
        ",\"idle_heartbeat\":" + std::to_string(std::chrono::nanoseconds(kHeartbeat).count()) + "}";
    if (natsConnection_PublishRequest(connection_->Get(), next.c_str(), reply.c_str(),
                                      request.data(),
                                      static_cast<int>(request.size())) != NATS_OK) {
        return false;
    }
    open_ = {reply, kFetchBatch, Clock::now(), connection_->Reconnections()};
    return true;
}

NatsPull::Fetched NatsPull::Fetch(std::chrono::milliseconds wait) {
    Fetched fetched;
    // A request made before a reconnection may have gone with the server,
    // and with it messages delivered into it.
    if (open_.reconnections != connection_->Reconnections()) {
        open_.reply.clear();
        fetched.lost = true;
    }
    std::vector<Message>& batch = fetched.messages;
    if (open_.reply.empty() && !Pull()) return fetched;
    auto deadline = Clock::now() + wait;
    std::uint64_t pending = 0;   // what the server holds beyond the batch so far
    Clock::time_point gathered;  // when the batch ends at the latest, once begun
    auto until = [](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now());
    };
    while (open_.left > 0) {
        auto left = until(deadline);
        // Once a message is here, more join it only while they are here
        // already or the server says that more are there: the entry in hand
        // must not wait for messages not yet sent. What the request brings
        // later the next fetch takes, and so it takes what comes after the
        // batch gathered for kBatchFor.
        if (!batch.empty()) {
            int here = 0;
            natsSubscription_GetPending(answers_.get(), &here, nullptr);
            if (pending == 0 && here == 0) break;
            left = std::min(until(gathered), kBurstGap);
        }
        natsMsg* raw = nullptr;
        if (left.count() <= 0 ||
            natsSubscription_NextMsg(&raw, answers_.get(), left.count()) != NATS_OK) {
            if (batch.empty() && Clock::now() - open_.heard > kUnheard) {
                open_.reply.clear();  // lost, and perhaps its consumer with it
                fetched.suspect = fetched.lost = true;
            }
            break;
        }
        if (!Receive(Message(raw, natsMsg_Destroy), fetched, pending, gathered)) break;
    }
    if (open_.left == 0) open_.reply.clear();
    return fetched;
}

bool NatsPull::Receive(Message answer, Fetched& fetched, std::uint64_t& pending,
                       Clock::time_point& gathered) {
    natsMsg* raw = answer.get();
    const char* status = nullptr;
    bool control =
        natsMsg_GetDataLength(raw) == 0 && natsMsgHeader_Get(raw, "Status", &status) == NATS_OK;
    // A message comes under its own subject, whichever request it answers,
    // and is taken; the end of an earlier request (its status under that
    // request's subject) must not end this one.
    if (!control) {
        Sender sender = SenderOf(raw, consumer_);
        if (!sender.ours) return true;
        pending = sender.pending;
        if (fetched.messages.empty()) gathered = Clock::now() + kBatchFor;
        fetched.messages.push_back(std::move(answer));
        --open_.left;
        open_.heard = Clock::now();
        return true;
    }
    if (open_.reply != natsMsg_GetSubject(raw)) return true;
    open_.heard = Clock::now();
    if (std::string_view(status) == "100") return true;  // still waiting
    // The request is through: it expired (408), or (409, 503) the consumer
    // went under it or was not there.
    open_.reply.clear();
    fetched.suspect |= std::string_view(status) == "409" || std::string_view(status) == "503";
    return fetched.messages.empty() && !fetched.suspect && Pull();
}

}  // namespace forumwright
