// Real nats-server processes for tests: each on a free loopback port with
// its store in a folder of the test's own, started and stopped by process
// id. Tests never use the system's service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright::testing {

// The credentials file of the administrator's login that
// docs/server/forum-logins.conf makes.
constexpr char kAdministrator[] = "forum-admin\nexample-admin-secret\n";

// A free TCP port on 127.0.0.1, as the kernel hands one out.
int FreeLoopbackPort();

class NatsServer {
  public:
    // Starts nats-server with JetStream, its store in a fresh folder, on a
    // free port, with `extraConfig` added to its configuration file (TLS,
    // authorization, a cluster block), and waits until it answers.
    // `name` tells servers of one cluster apart. Throws std::runtime_error
    // when it does not come up within a few seconds.
    explicit NatsServer(const std::string& extraConfig = "", const std::string& name = "n1");
    ~NatsServer();
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    // "nats://127.0.0.1:<port>".
    std::string Url() const;
    int Port() const { return port_; }
    const std::string& Folder() const { return folder_.Path(); }

    // SIGKILL, or SIGTERM and a clean shutdown; both reap the process.
    void Kill();
    void Stop();
    // Starts it again on the same port, store and configuration.
    void Start();
    // SIGSTOP and SIGCONT: a server that keeps its connections open but
    // answers nothing, and the same server answering again.
    void Pause();
    void Resume();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

  private:
    TempFolder folder_;
    int port_;
    pid_t pid_ = -1;
};

// Three servers on loopback in one JetStream cluster, routes between them.
class NatsCluster {
  public:
    NatsCluster();
    NatsServer& Server(int index) { return *servers_[index]; }
    // The three URLs joined by ",".
    std::string Urls() const;
    // Waits until the cluster's JetStream answers requests (a meta leader
    // is elected); throws std::runtime_error when it does not in time.
    void WaitUntilReady() const;

  private:
    std::vector<std::unique_ptr<NatsServer>> servers_;
};

// The forums' stream as the server at `url` holds it: when it was made and
// how many messages it holds; zeros when it does not answer.
struct StreamFacts {
    std::int64_t created = 0;
    std::uint64_t messages = 0;
};
StreamFacts StreamAt(const std::string& url);

// The messages the server on monitoring port `monitorPort` has received
// from its clients since it started ("in_msgs" of its /varz page); throws
// std::runtime_error when it does not answer. A server gets a monitoring
// port with the extra configuration "http: 127.0.0.1:<port>".
std::uint64_t ReceivedMessages(int monitorPort);

// Waits until JetStream answers through `url`; throws std::runtime_error
// when it does not within 20 s.
void WaitForJetStream(const std::string& url);

}  // namespace forumwright::testing
