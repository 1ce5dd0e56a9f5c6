// The relay's one connection to the NATS server.
//
// Once connected it reconnects for ever: a relay must outlast any outage,
// and what is sent meanwhile waits in the queue. It says in one line when
// it loses the server and when it reconnects. A first connection that
// fails for want of a server is tried again every second, said once; a
// refused login or certificate is final, since trying again cannot mend it.
// Each failure is told by its real cause: the client library reports a
// server that refuses connections as "no server available", and upgrades a
// plain client to TLS by itself, which then fails on the certificate.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "console/Arguments.h"
#include "console/NatsLogin.h"
#include "console/StatusLog.h"

namespace forumwright {

class NatsConnection {
  public:
    ~NatsConnection();
    NatsConnection(const NatsConnection&) = delete;
    NatsConnection& operator=(const NatsConnection&) = delete;

    // Connects with `options` and `login`, trying again every second while
    // no server answers, until connected or `stop` says so. Gives null and
    // the cause in `error` when the connection is refused for good or
    // `stop` ended the wait (then `error` is empty). `log` must outlive
    // the connection.
    static std::unique_ptr<NatsConnection> Open(const NatsOptions& options, const NatsLogin& login,
                                                StatusLog& log, const std::function<bool()>& stop,
                                                std::string& error);

    natsConnection* Get() const { return connection_; }
    // The URL of the server connected to, without any secret.
    std::string Url() const;
    jsCtx* JetStream() const { return jetStream_; }
    // False while the client has lost the server and tries to reconnect.
    bool Connected() const;

    // Why the connection closed for good (a login refused on reconnect),
    // or empty while it lives.
    std::string ClosedCause() const;

  private:
    NatsConnection(StatusLog& log, std::string server) : log_(&log), server_(std::move(server)) {}
    static void Disconnected(natsConnection* connection, void* self);
    static void Reconnected(natsConnection* connection, void* self);
    static void Closed(natsConnection* connection, void* self);

    StatusLog* log_;
    std::string server_;  // as given, without any secret
    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
    jsCtx* jetStream_ = nullptr;
    std::atomic<bool> closing_ = false;
    std::atomic<bool> closed_ = false;
    std::atomic<bool> closedCalled_ = false;  // Closed has run, or is past its last touch
    std::string closedCause_;                 // written before closed_ is set
};

// The one line that tells why connecting failed with `status`, given the
// client library's last error text `detail`. `url` carries no secret.
std::string ConnectFailure(natsStatus status, const std::string& detail, const std::string& url,
                           bool withCa);

}  // namespace forumwright
