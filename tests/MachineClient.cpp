/*
 * Wraps a bare NATS C client logged in as one machine, so that tests can check what that login may
 * do on the server. The constructor sets the URL, the credentials and the machine's inbox prefix,
 * then connects. Only when the connection succeeds does it open a JetStream context; a failed
 * connection leaves both pointers null, which Connected reports. Each method makes one request,
 * subscription, publish or stream lookup and turns the library's result into text or a count.
 */
#include "tests/MachineClient.h"

#include <memory>

#include "console/nats/Subjects.h"

namespace forumwright::testing {
namespace {

using StreamInfo = std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)>;

// The status is not checked: on failure info stays null, and callers test the pointer.
StreamInfo Info(jsCtx* jetStream) {
    jsStreamInfo* info = nullptr;
    js_GetStreamInfo(&info, jetStream, std::string(kStreamName).c_str(), nullptr, nullptr);
    return StreamInfo(info, jsStreamInfo_Destroy);
}

}  // namespace

MachineClient::MachineClient(const std::string& url, const std::string& machine) {
    natsOptions_Create(&options_);
    natsOptions_SetURL(options_, url.c_str());
    std::string password = "example-" + machine + "-secret";
    natsOptions_SetUserInfo(options_, machine.c_str(), password.c_str());
    natsOptions_SetCustomInboxPrefix(options_, InboxPrefix(machine).c_str());
    if (natsConnection_Connect(&connection_, options_) == NATS_OK) {
        natsConnection_JetStream(&jetStream_, connection_, nullptr);
    }
}

MachineClient::~MachineClient() {
    jsCtx_Destroy(jetStream_);
    natsConnection_Destroy(connection_);
    natsOptions_Destroy(options_);
}

std::string MachineClient::Try(const std::string& subject) {
    natsMsg* reply = nullptr;
    // Waits up to 2000 ms for a reply. On failure it gives the connection's last error text, or
    // empty when there is none.
    natsStatus status =
        natsConnection_RequestString(&reply, connection_, subject.c_str(), "{}", 2000);
    natsMsg_Destroy(reply);
    if (status == NATS_OK) return "answered";
    const char* text = nullptr;
    natsConnection_GetLastError(connection_, &text);
    return text ? text : "";
}

std::string MachineClient::Subscribe(const std::string& subject) {
    natsSubscription* subscription = nullptr;
    natsConnection_SubscribeSync(&subscription, connection_, subject.c_str());
    // The flush is a round trip to the server, so a refusal the server sent for the subscription
    // has arrived before the last error is read.
    natsConnection_Flush(connection_);
    const char* text = nullptr;
    natsStatus status = natsConnection_GetLastError(connection_, &text);
    natsSubscription_Destroy(subscription);
    // Only a NATS_NOT_PERMITTED error is reported. Any other outcome gives empty, the same as a
    // subscription that was taken.
    return status == NATS_NOT_PERMITTED && text ? text : "";
}

std::string MachineClient::Publish(const std::string& forum, const std::string& payload,
                                   const std::string& id, bool header) {
    natsMsg* message = nullptr;
    natsMsg_Create(&message, ForumSubject(forum).c_str(), nullptr, payload.data(),
                   static_cast<int>(payload.size()));
    if (header) {
        natsMsgHeader_Set(message, std::string(kForumHeader).c_str(), HexBytes(forum).c_str());
    }
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    jsPubAck* ack = nullptr;
    natsStatus status = js_PublishMsg(&ack, jetStream_, message, &options, nullptr);
    natsMsg_Destroy(message);
    // ack is read only when the publish succeeded; otherwise the status text is given.
    std::string answer = status != NATS_OK ? natsStatus_GetText(status)
                         : ack->Duplicate  ? "duplicate"
                                           : "stored";
    jsPubAck_Destroy(ack);
    return answer;
}

std::uint64_t MachineClient::Messages() {
    StreamInfo info = Info(jetStream_);
    return info ? info->State.Msgs : 0;
}

std::string MachineClient::LastId() {
    StreamInfo info = Info(jetStream_);
    natsMsg* message = nullptr;
    std::string id;
    // Fetches the message at the stream's last sequence number and reads its Nats-Msg-Id header,
    // which carries the MsgId given at publish time.
    if (info && js_GetMsg(&message, jetStream_, std::string(kStreamName).c_str(),
                          info->State.LastSeq, nullptr, nullptr) == NATS_OK) {
        const char* value = nullptr;
        if (natsMsgHeader_Get(message, "Nats-Msg-Id", &value) == NATS_OK) id = value;
    }
    natsMsg_Destroy(message);
    return id;
}

}  // namespace forumwright::testing
