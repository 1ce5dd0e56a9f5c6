// The relay's one connection to the NATS server.
//
// Once connected it reconnects for ever: a relay must outlast any outage,
// and what is sent meanwhile waits in the queue. It says in one line when
// it loses the server and when it reconnects. A first connection that
// fails because the server is away, slow, busy or half there (refused,
// timed out, reset, closed, a garbled reply) is tried again, said once,
// after waits that grow and are spread at random (RetryDelay); only a
// refused login or certificate is final, since trying again cannot mend it.
// Each failure is told by its real cause: the client library reports a
// server that refuses connections as "no server available", and upgrades a
// plain client to TLS by itself, which then fails on the certificate.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/NatsOptions.h"
#include "console/RelayLog.h"
#include "console/nats/NatsLogin.h"
#include "storage/Status.h"

namespace forumwright {

class NatsConnection {
  public:
    ~NatsConnection();
    NatsConnection(const NatsConnection&) = delete;
    NatsConnection& operator=(const NatsConnection&) = delete;

    // Connects with `options` and `login`, trying again while the server is
    // away, slow or busy, until connected or `stop` says so (Stopped).
    // Refused, with the cause, when the server refused the login or the
    // certificate (RefusedForGood). `log` must outlive the connection.
    static Result<std::unique_ptr<NatsConnection>> Open(const NatsOptions& options,
                                                        const NatsLogin& login, RelayLog& log,
                                                        const std::function<bool()>& stop);

    natsConnection* Get() const { return connection_.get(); }
    // The server connected to, as the user named it (without any secret),
    // not as the servers advertise it.
    std::string Url() const;
    jsCtx* JetStream() const { return jetStream_.get(); }
    // A new subject under this connection's inbox prefix, where replies to
    // it come and no other login may listen.
    std::string NewInbox() const;
    // False while the client has lost the server and tries to reconnect.
    bool Connected() const;
    // How often the client has reconnected: what the server held for the
    // connection before (a pull request waiting) may be gone.
    std::uint64_t Reconnections() const;

    // Ok while the connection lives; once the client closed it for good,
    // why (a login refused on reconnect, an error the server sent): Refused
    // for a definite refusal (a login or certificate refused), which
    // connecting again would meet again, else Failed.
    Status Closed() const;

  private:
    struct Events;
    using Options = std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)>;
    using Connection = std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>;
    using JetStreamContext = std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)>;

    NatsConnection(RelayLog& log, std::string server);
    static void Disconnected(natsConnection* connection, void* events);
    static void Reconnected(natsConnection* connection, void* events);
    static void Closed(natsConnection* connection, void* events);

    std::string server_;   // as given, without any secret
    std::string inboxes_;  // the inbox prefix, or empty for the client's default
    // What the client's callbacks reach, freed by whichever of this value
    // and the client's last callback lets go of it last.
    Events* events_;
    Options options_{nullptr, natsOptions_Destroy};
    Connection connection_{nullptr, natsConnection_Destroy};
    JetStreamContext jetStream_{nullptr, jsCtx_Destroy};
};

// Frees a subscription that messages may still be reaching. This client's
// reader takes a message's subscription without holding it, so one freed
// while the reader is at one of its messages is used after it is freed: it
// is unsubscribed, then one round trip goes to the server, which the reader
// takes only after every message it read before, and only then is it freed.
// A server that does not answer soon is sending nothing meanwhile.
struct EndSubscription {
    natsConnection* connection;
    void operator()(natsSubscription* subscription) const;
};
using Subscription = std::unique_ptr<natsSubscription, EndSubscription>;

// The inbox prefix of a connection made with `settings` and `login`: its
// machine's, or its user's when it serves no machine (InboxPrefix).
std::string ConnectionInboxPrefix(const NatsOptions& settings, const NatsLogin& login);

// True when the server's answer to a connection, `status` with the client
// library's error text `detail`, is final: a login or a certificate it
// refused. Anything else may pass and is waited for.
bool RefusedForGood(natsStatus status, const std::string& detail);

// The one line that tells why connecting failed with `status`, given the
// client library's last error text `detail`. `url` carries no secret.
std::string ConnectFailure(natsStatus status, const std::string& detail, const std::string& url,
                           bool withCa);

}  // namespace forumwright
