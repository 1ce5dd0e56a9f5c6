/*
 * Helpers for the NATS inbound fault tests: clearing and reading the two test inboxes, filling a
 * freshly made stream, and running the inbound side for a bounded number of steps. PublishAfresh
 * deletes and remakes the stream, publishes each text, then polls until the stream's last sequence
 * equals the number sent. RunInbound connects, reads the done mark, starts a consumer just past
 * it, opens the inbound side with no back-off, calls `arm` only once setup is over, then steps.
 * Both report trouble as a message string, empty when all went well.
 */
#include "tests/faults/NatsFaults.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <stop_token>

#include "console/RelayLog.h"
#include "console/StateFile.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsInbound.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "tests/Must.h"
#include "tests/RelayMachine.h"

namespace forumwright::testing {

std::vector<std::string> InboundFolders::Inbox(const TempFolder& folder) const {
    // A missing inbox reads as an empty text, so a folder that was never delivered to gives no
    // entries instead of failing.
    return EntryTexts(Exists(folder / "Agorant") ? ReadBytes(folder / "Agorant") : "");
}

void InboundFolders::Clear() const {
    // Both inboxes, the done mark and the kept record go, so the next run starts with nothing
    // delivered and nothing kept; a failed remove of an absent file is ignored.
    for (const std::string& path : {first / "Agorant", second / "Agorant", Mark(), Kept()}) {
        std::remove(path.c_str());
    }
}

void Publish(natsConnection* connection, const std::string& text) {
    std::string subject = ForumSubject("Agorant");
    natsMsg* message = nullptr;
    if (natsMsg_Create(&message, subject.c_str(), nullptr, text.data(),
                       static_cast<int>(text.size())) != NATS_OK) {
        throw std::runtime_error("cannot make a message");
    }
    natsMsgHeader_Set(message, std::string(kForumHeader).c_str(), HexBytes("Agorant").c_str());
    jsCtx* jetStream = nullptr;
    natsConnection_JetStream(&jetStream, connection, nullptr);
    // The status is held until both objects are destroyed, so the context and the message are
    // freed whether the publish failed or not.
    natsStatus status = js_PublishMsg(nullptr, jetStream, message, nullptr, nullptr);
    jsCtx_Destroy(jetStream);
    natsMsg_Destroy(message);
    if (status != NATS_OK) throw std::runtime_error("cannot publish " + text);
}

long StreamLast(jsCtx* jetStream) {
    jsStreamInfo* info = nullptr;
    if (js_GetStreamInfo(&info, jetStream, std::string(kStreamName).c_str(), nullptr, nullptr) !=
        NATS_OK) {
        // -1 never equals a count, so the WaitUntil in PublishAfresh keeps polling while the
        // stream info cannot be had.
        return -1;
    }
    long last = static_cast<long>(info->State.LastSeq);
    jsStreamInfo_Destroy(info);
    return last;
}

namespace {

// A connection of the machine to `url`, or a thrown cause.
std::unique_ptr<NatsConnection> Connect(const std::string& url, RelayLog& log) {
    NatsOptions options;
    options.server = url;
    options.machine = kFaultMachine;
    Result<std::unique_ptr<NatsConnection>> opened =
        NatsConnection::Open(options, {}, log, [] { return false; });
    if (!opened.ok()) throw std::runtime_error(opened.status().cause());
    return std::move(*opened);
}

}  // namespace

std::string PublishAfresh(const std::string& url, const std::vector<std::string>& texts) {
    std::ostringstream out;
    RelayLog log(out);
    std::unique_ptr<NatsConnection> connection = Connect(url, log);
    jsCtx* jetStream = connection->JetStream();
    // The old stream goes first, so its sequences start again: after publishing three texts, the
    // last sequence is 3. The delete's result is ignored because the stream may not exist yet.
    js_DeleteStream(jetStream, std::string(kStreamName).c_str(), nullptr, nullptr);
    if (Result<std::int64_t> stream = EnsureStream(jetStream, 1); !stream.ok()) {
        return stream.status().cause();
    }
    for (const std::string& text : texts) Publish(connection->Get(), text);
    long count = static_cast<long>(texts.size());
    if (!WaitUntil([&] { return StreamLast(jetStream) == count; }, std::chrono::seconds(30))) {
        return "the stream does not have the messages";
    }
    return "";
}

std::string RunInbound(const std::string& url, const InboundFolders& folders, std::size_t count,
                       int steps, const std::function<void()>& arm) {
    try {
        std::ostringstream out;
        RelayLog log(out);
        std::unique_ptr<NatsConnection> connection = Connect(url, log);
        jsCtx* jetStream = connection->JetStream();
        std::int64_t created = Must(EnsureStream(jetStream, 1));
        Result<StateFile> mark = StateFile::Open(folders.Mark());
        if (!mark.ok()) return mark.status().cause();
        std::uint64_t done = Must(ReadDoneMark(*mark, created));
        // The consumer starts one past the done mark: with a mark of 2, delivery resumes at
        // message 3, so a restart does not redeliver finished messages.
        ConsumerCheck consumer =
            Must(MakeConsumer(jetStream, ConsumerName(kFaultMachine, 0), done + 1));
        constexpr Backoff kAtOnce{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
        Result<std::unique_ptr<NatsInbound>> inbound =
            NatsInbound::Open(*connection, {kFaultMachine}, {folders.Folders(), {"Agorant"}},
                              {created, consumer}, {*mark, folders.Kept(), {}, {}}, log, kAtOnce);
        if (!inbound.ok()) return inbound.status().cause();
        // Arming after setup keeps the connect and open calls out of whatever `arm` counts.
        if (arm) arm();
        // Stepping stops once both inboxes hold `count` entries or the steps run out; falling
        // short is not reported here, and the caller's check judges the contents.
        for (int step = 0; step < steps && (folders.Inbox(folders.first).size() < count ||
                                            folders.Inbox(folders.second).size() < count);
             ++step) {
            if (Status stepped = (*inbound)->Step(std::stop_token()); !stepped.ok()) {
                return stepped.cause();
            }
        }
    } catch (const std::exception& failure) {
        // Any exception thrown during setup or stepping becomes the returned message, so a child
        // process can report it as a string.
        return failure.what();
    }
    return "";
}

}  // namespace forumwright::testing
