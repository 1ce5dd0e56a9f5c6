// A bare client of the NATS library with the login of a machine of the
// README's logins file (its password "example-<machine>-secret") and that
// machine's inbox prefix: what anyone holding that login can do.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <string>

namespace forumwright::testing {

class MachineClient {
  public:
    MachineClient(const std::string& url, const std::string& machine);
    ~MachineClient();
    MachineClient(const MachineClient&) = delete;
    MachineClient& operator=(const MachineClient&) = delete;

    bool Connected() const { return connection_ != nullptr; }
    natsConnection* Get() const { return connection_; }
    jsCtx* JetStream() const { return jetStream_; }

    // Sends a request to `subject`; gives the server's error for it, or
    // "answered".
    std::string Try(const std::string& subject);
    // Subscribes to `subject`: the server's error, or empty when taken.
    std::string Subscribe(const std::string& subject);
    // Publishes `payload` to the forum `forum` under the message ID `id`,
    // with the forum's header when `header` says so: "stored", "duplicate"
    // or the error.
    std::string Publish(const std::string& forum, const std::string& payload, const std::string& id,
                        bool header);
    // How many messages the forums' stream holds; 0 when it does not say.
    std::uint64_t Messages();
    // The message ID of the stream's last message, or empty.
    std::string LastId();

  private:
    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
    jsCtx* jetStream_ = nullptr;
};

}  // namespace forumwright::testing
