#include "console/nats/NatsConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "console/nats/RetryDelay.h"
#include "console/nats/Subjects.h"
#include "storage/OpenFile.h"

namespace forumwright {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kStopCheckMs = 50;

std::vector<std::string> SplitUrls(const std::string& urls) {
    std::vector<std::string> list;
    std::stringstream stream(urls);
    for (std::string url; std::getline(stream, url, ',');) {
        if (!url.empty()) list.push_back(url);
    }
    return list;
}

// "host" and "port" of "scheme://host:port"; the port defaults to 4222.
std::pair<std::string, std::string> HostAndPort(const std::string& url) {
    std::string::size_type scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (rest.starts_with('[')) {
        std::string::size_type close = rest.find(']');
        std::string host = rest.substr(1, close - 1);
        std::string::size_type colon = rest.find(':', close);
        return {host, colon == std::string::npos ? "4222" : rest.substr(colon + 1)};
    }
    std::string::size_type colon = rest.rfind(':');
    if (colon == std::string::npos) return {rest, "4222"};
    return {rest.substr(0, colon), rest.substr(colon + 1)};
}

// Why a TCP connection to `url` fails: the client library says only that no
// server is available.
std::string UnreachableCause(const std::string& url) {
    auto [host, port] = HostAndPort(url);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int failure = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failure != 0) {
        return ::gai_strerror(failure);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    OpenFile probe(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) return std::strerror(errno);
    if (::connect(probe.Get(), found->ai_addr, found->ai_addrlen) == 0) return "no NATS reply";
    if (errno != EINPROGRESS) return std::strerror(errno);
    pollfd waiting{probe.Get(), POLLOUT, 0};
    if (::poll(&waiting, 1, kConnectTimeoutMs) == 0) return "no answer within 2 s";
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(probe.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? "it accepts connections but gives no NATS reply" : std::strerror(error);
}

// The client library's last error, without its "(conn.c:733): " prefix.
std::string LastErrorText(const char* text) {
    std::string detail = text ? text : "";
    if (detail.starts_with('(')) {
        std::string::size_type end = detail.find("): ");
        if (end != std::string::npos) detail.erase(0, end + 3);
    }
    return detail;
}

// The library's wait between rounds of reconnection: growing and spread, so
// that the relays of a server that comes back do not all return at once.
std::int64_t ReconnectDelay(natsConnection*, int attempts, void*) {
    thread_local RetryDelay delay;
    return delay.After(attempts).count();
}

using OwnedOptions = std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)>;

// The client's options for `settings` and `login`; Refused, saying why,
// when they cannot be made.
Result<OwnedOptions> MakeOptions(const NatsOptions& settings, const NatsLogin& login) {
    natsOptions* options = nullptr;
    if (natsOptions_Create(&options) != NATS_OK) {
        return Status::Refused("cannot set up the NATS client");
    }
    OwnedOptions owned(options, natsOptions_Destroy);
    std::vector<std::string> urls = SplitUrls(settings.server);
    std::vector<const char*> servers;
    for (const std::string& url : urls) servers.push_back(url.c_str());
    natsStatus status = natsOptions_SetServers(options, servers.data(), servers.size());
    if (status == NATS_OK && !login.user.empty()) {
        status = natsOptions_SetUserInfo(options, login.user.c_str(), login.password.c_str());
    }
    if (status == NATS_OK && !settings.caFile.empty()) {
        status = natsOptions_SetSecure(options, true);
        if (status == NATS_OK) {
            status = natsOptions_LoadCATrustedCertificates(options, settings.caFile.c_str());
            if (status != NATS_OK) {
                return Status::Refused("cannot use the CA file " + settings.caFile);
            }
        }
        if (status == NATS_OK) {
            std::string host = HostAndPort(urls.front()).first;
            status = natsOptions_SetExpectedHostname(options, host.c_str());
        }
    }
    // A relay's replies come under a prefix of its own machine (of its
    // login's user when it serves none), which no other login may read.
    std::string inboxes = ConnectionInboxPrefix(settings, login);
    if (status == NATS_OK && !inboxes.empty()) {
        status = natsOptions_SetCustomInboxPrefix(options, inboxes.c_str());
    }
    if (status == NATS_OK) status = natsOptions_SetTimeout(options, kConnectTimeoutMs);
    if (status == NATS_OK) status = natsOptions_SetMaxReconnect(options, -1);
    if (status == NATS_OK) {
        status = natsOptions_SetCustomReconnectDelay(options, ReconnectDelay, nullptr);
    }
    // Nothing is held for the next connection: a publish made while the
    // server is away fails at once. Held, it would reach the server before
    // the publishes of the window lost with the old connection, which go
    // again only later, and the stream would store the queue out of order.
    if (status == NATS_OK) status = natsOptions_SetReconnectBufSize(options, 0);
    if (status == NATS_OK) return owned;
    return Status::Refused("cannot set up the NATS client: " +
                           LastErrorText(nats_GetLastError(nullptr)));
}

std::string ConnectedUrl(natsConnection* connection) {
    char url[512] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    return url;
}

// The server `connection` reached, named as the user gave it in `server`.
std::string NamedUrl(const std::string& server, natsConnection* connection) {
    std::string connected = ConnectedUrl(connection);
    std::vector<std::string> given = SplitUrls(server);
    for (const std::string& url : given) {
        if (HostAndPort(url) == HostAndPort(connected)) return url;
    }
    // A server of the cluster that the user did not list: reached the way
    // the first URL says, TLS included.
    std::string url = given.empty() ? connected : given.front();
    std::string::size_type scheme = url.find("://");
    auto [host, port] = HostAndPort(connected);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return (scheme == std::string::npos ? "nats" : url.substr(0, scheme)) + "://" + host + ":" +
           port;
}

}  // namespace

struct NatsConnection::Events {
    Events(RelayLog& log, std::string server) : log(&log), server(std::move(server)) {}

    RelayLog* log;
    std::string server;
    // This value, and the client while it may still call Closed.
    std::atomic<int> holders = 1;
    // Set, under sayLock, once the connection is being closed; from then on
    // nothing is said, since the log may end with the connection's owner
    // while the client still calls back on a thread of its own.
    std::atomic<bool> closing = false;
    std::mutex sayLock;
    std::atomic<bool> closed = false;
    std::atomic<std::uint64_t> reconnections = 0;
    std::string closedCause;  // written before closed is set, as is closedRefused
    bool closedRefused = false;

    void Release() {
        if (--holders == 0) delete this;
    }

    void Say(const std::string& line) {
        std::lock_guard<std::mutex> hold(sayLock);
        if (!closing) log->Line(line);
    }
};

NatsConnection::NatsConnection(RelayLog& log, std::string server)
    : server_(server), events_(new Events(log, std::move(server))) {}

std::string ConnectFailure(natsStatus status, const std::string& detail, const std::string& url,
                           bool withCa) {
    if (status == NATS_CONNECTION_AUTH_FAILED ||
        detail.find("Authorization") != std::string::npos) {
        return "the server at " + url +
               " refused the login: check UVO_NATS_USER and UVO_NATS_PASSWORD, or the "
               "credentials file";
    }
    if (status == NATS_SSL_ERROR) {
        std::string cause = detail.substr(
            detail.find("error: ") == std::string::npos ? 0 : detail.find("error: ") + 7);
        return "the certificate of the server at " + url + " was not accepted (" + cause + "): " +
               (withCa ? "is --ca the CA that signed it, and does it name this host?"
                       : "the server wants TLS; give --ca FILE with the CA that signed it");
    }
    if (status == NATS_NO_SERVER) return "no NATS server answers at " + url + ": " + detail;
    return "cannot connect to " + url + ": " + natsStatus_GetText(status) +
           (detail.empty() ? "" : " (" + detail + ")");
}

bool RefusedForGood(natsStatus status, const std::string& detail) {
    if (status == NATS_CONNECTION_AUTH_FAILED ||
        detail.find("Authorization") != std::string::npos) {
        return true;
    }
    return status == NATS_SSL_ERROR && detail.find("certificate") != std::string::npos;
}

namespace {

// Connects with `options` into `raw`, trying again while the server is
// slow, busy or away, until connected, refused for good or `stop` says so
// (NATS_NOT_YET_CONNECTED).
// What it waits for is said once.
natsStatus Connect(const NatsOptions& settings, RelayLog& log, const std::function<bool()>& stop,
                   natsOptions* options, natsConnection*& raw) {
    RetryDelay delay;
    bool told = false;
    for (;;) {
        if (stop()) return NATS_NOT_YET_CONNECTED;
        natsStatus status = natsConnection_Connect(&raw, options);
        if (status == NATS_OK) return status;
        std::string detail = LastErrorText(nats_GetLastError(nullptr));
        if (RefusedForGood(status, detail)) return status;
        if (!told) {
            if (status == NATS_NO_SERVER) {
                detail = UnreachableCause(SplitUrls(settings.server).front());
            }
            log.Line(ConnectFailure(status, detail, settings.server, !settings.caFile.empty()) +
                     "; " + delay.Said());
            told = true;
        }
        auto until = std::chrono::steady_clock::now() + delay.Next();
        while (!stop() && std::chrono::steady_clock::now() < until) nats_Sleep(kStopCheckMs);
    }
}

}  // namespace

Result<std::unique_ptr<NatsConnection>> NatsConnection::Open(const NatsOptions& settings,
                                                             const NatsLogin& login, RelayLog& log,
                                                             const std::function<bool()>& stop) {
    std::unique_ptr<NatsConnection> self(new NatsConnection(log, settings.server));
    self->inboxes_ = ConnectionInboxPrefix(settings, login);
    Result<OwnedOptions> made = MakeOptions(settings, login);
    if (!made.ok()) return made.status();
    self->options_ = std::move(*made);
    natsOptions_SetDisconnectedCB(self->options_.get(), Disconnected, self->events_);
    natsOptions_SetReconnectedCB(self->options_.get(), Reconnected, self->events_);
    natsOptions_SetClosedCB(self->options_.get(), Closed, self->events_);
    natsConnection* raw = nullptr;
    natsStatus status = Connect(settings, log, stop, self->options_.get(), raw);
    if (status == NATS_OK) {
        // From here on the client calls Closed once, when the connection
        // closes: it holds the events until then.
        ++self->events_->holders;
        self->connection_.reset(raw);
    }
    if (stop()) return Status::Stopped();
    if (status == NATS_OK) {
        jsOptions jetStreamOptions;
        jsOptions_Init(&jetStreamOptions);
        jsCtx* context = nullptr;
        status = natsConnection_JetStream(&context, raw, &jetStreamOptions);
        self->jetStream_.reset(context);
    }
    if (status != NATS_OK) {
        return Status::Refused(ConnectFailure(status, LastErrorText(nats_GetLastError(nullptr)),
                                              settings.server, !settings.caFile.empty()));
    }
    return self;
}

void EndSubscription::operator()(natsSubscription* subscription) const {
    natsSubscription_Unsubscribe(subscription);
    natsConnection_FlushTimeout(connection, 250);
    natsSubscription_Destroy(subscription);
}

NatsConnection::~NatsConnection() {
    {
        std::lock_guard<std::mutex> hold(events_->sayLock);
        events_->closing = true;
    }
    jetStream_.reset();
    if (connection_) natsConnection_Close(connection_.get());
    events_->Release();
}

std::string NatsConnection::NewInbox() const {
    char* inbox = nullptr;
    if (natsInbox_Create(&inbox) != NATS_OK) return {};
    std::string subject = inbox;
    natsInbox_Destroy(inbox);
    // "_INBOX.<unique>" with this connection's prefix for "_INBOX".
    return inboxes_.empty() ? subject : inboxes_ + subject.substr(subject.find('.'));
}

std::string ConnectionInboxPrefix(const NatsOptions& settings, const NatsLogin& login) {
    return InboxPrefix(settings.machine.empty() ? login.user : settings.machine);
}

std::string NatsConnection::Url() const { return NamedUrl(server_, connection_.get()); }

bool NatsConnection::Connected() const {
    return natsConnection_Status(connection_.get()) == NATS_CONN_STATUS_CONNECTED;
}

std::uint64_t NatsConnection::Reconnections() const { return events_->reconnections; }

Status NatsConnection::Closed() const {
    if (!events_->closed) return Status::Ok();
    return events_->closedRefused ? Status::Refused(events_->closedCause)
                                  : Status::Failed(events_->closedCause);
}

void NatsConnection::Disconnected(natsConnection*, void* events) {
    auto* told = static_cast<Events*>(events);
    told->Say("lost the server; reconnecting, and entries wait in the queue meanwhile");
}

void NatsConnection::Reconnected(natsConnection* raw, void* events) {
    auto* told = static_cast<Events*>(events);
    ++told->reconnections;
    told->Say("reconnected to " + NamedUrl(told->server, raw));
}

void NatsConnection::Closed(natsConnection* raw, void* events) {
    auto* told = static_cast<Events*>(events);
    if (!told->closing) {
        const char* text = nullptr;
        natsStatus status = natsConnection_GetLastError(raw, &text);
        told->closedCause = ConnectFailure(status, LastErrorText(text), told->server, false);
        told->closedRefused = RefusedForGood(status, LastErrorText(text));
        told->closed = true;
    }
    told->Release();  // the client's last touch
}

}  // namespace forumwright
