/*
 * Runs real nats-server processes for tests and queries them as a client. A NatsServer writes
 * server.conf into its TempFolder once. Start then spawns nats-server on that file and polls the
 * port until the server greets with INFO. Kill, Stop, Pause and Resume act on pid_, which is -1
 * whenever no process is known, and each does nothing then. NatsCluster builds three such servers
 * whose cluster blocks route to one another, and the free functions talk to a running server
 * through the NATS C library or plain HTTP.
 */
#include "tests/NatsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "console/nats/Subjects.h"

extern char** environ;

namespace forumwright::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when a server on `port` sends its INFO line.
bool Answers(int port) {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    bool answered = false;
    // A probe counts only when the first four bytes read are exactly INFO, the greeting
    // nats-server sends on connect; a refused connect, the one-second receive timeout or other
    // bytes all give false.
    if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval limit{1, 0};
        ::setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char greeting[4];
        answered = ::recv(probe, greeting, sizeof greeting, MSG_WAITALL) == 4 &&
                   std::string(greeting, 4) == "INFO";
    }
    ::close(probe);
    return answered;
}

// Blocks in waitpid until the process is reaped, so no zombie is left; pid_ then becomes -1, which
// makes a second call return at once.
void Reap(pid_t& pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

// Binding to port 0 lets the kernel pick a port, and getsockname reads the choice back. The socket
// is closed before returning so the server can bind that port.
int FreeLoopbackPort() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        throw std::runtime_error("no free loopback port");
    }
    ::close(listener);
    return ntohs(address.sin_port);
}

// folder_ is declared before port_, so the TempFolder exists when the configuration is written.
// extraConfig comes last, after the listen and jetstream lines.
NatsServer::NatsServer(const std::string& extraConfig, const std::string& name)
    : port_(FreeLoopbackPort()) {
    WriteBytes(folder_ / "server.conf", "server_name: " + name + "\nlisten: 127.0.0.1:" +
                                            std::to_string(port_) + "\njetstream { store_dir: \"" +
                                            folder_ / "store" + "\" }\n" + extraConfig + "\n");
    Start();
}

NatsServer::~NatsServer() {
    Resume();
    Kill();
}

std::string NatsServer::Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

void NatsServer::Kill() { Reap(pid_, SIGKILL); }

void NatsServer::Stop() { Reap(pid_, SIGTERM); }

void NatsServer::Pause() {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return;
    // The signal stops the server once one of its threads takes it; until
    // then, on a loaded machine, its other threads may go on answering for
    // a while. Its parent hears when the whole of it has stopped.
    int status = 0;
    pid_t waited = 0;
    do {
        // WUNTRACED makes waitpid return for a child that has stopped, not only one that has
        // ended; an interrupted wait is retried.
        waited = ::waitpid(pid_, &status, WUNTRACED);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid_ && !WIFSTOPPED(status)) pid_ = -1;  // it had ended, and is reaped now
}

void NatsServer::Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Also the restart path: it reuses the constructor's server.conf, so the port and the store stay
// the same. Standard output is opened on server.log for appending and standard error is duplicated
// onto it, so one log holds every run.
void NatsServer::Start() {
    std::string config = folder_ / "server.conf";
    std::string log = folder_ / "server.log";
    const char* argv[] = {"nats-server", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int failure =
        ::posix_spawnp(&pid_, "nats-server", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) throw std::runtime_error("cannot start nats-server");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Answers(port_)) {
        // Gives up after 10 seconds, or as soon as a non-blocking waitpid reaps a child that has
        // already exited; the log's text then goes into the exception.
        if (Clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("nats-server did not come up: " + ReadBytes(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

NatsCluster::NatsCluster() {
    // Route ports are picked first because each block must name the other two. For index 1, say,
    // the block listens on routes[1] and lists routes[0] and routes[2].
    int routes[3] = {FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort()};
    for (int index = 0; index < 3; ++index) {
        std::string block =
            "cluster { name: uvo, listen: 127.0.0.1:" + std::to_string(routes[index]) +
            ", routes: [";
        for (int other = 0; other < 3; ++other) {
            if (other != index)
                block += " nats-route://127.0.0.1:" + std::to_string(routes[other]) + ",";
        }
        block += " ] }";
        // Appended, not "n" + ...: GCC 12 at -O3 misreads the prepend as an
        // overlapping copy (-Wrestrict).
        std::string name = "n";
        name += std::to_string(index + 1);
        servers_.push_back(std::make_unique<NatsServer>(block, name));
    }
}

std::string NatsCluster::Urls() const {
    return servers_[0]->Url() + "," + servers_[1]->Url() + "," + servers_[2]->Url();
}

void NatsCluster::WaitUntilReady() const { WaitForJetStream(Urls()); }

std::uint64_t ReceivedMessages(int monitorPort) {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(monitorPort);
    std::string page;
    // HTTP/1.0 makes the server close the connection after its answer, which ends the recv loop. A
    // failed connect or send leaves the page empty, so the search below throws.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET /varz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(client, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                page.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(client);
    const std::string key = "\"in_msgs\":";
    std::string::size_type at = page.find(key);
    if (at == std::string::npos) {
        throw std::runtime_error("no in_msgs on the monitoring port " +
                                 std::to_string(monitorPort) + ": " + page);
    }
    // stoull reads the digits after the key and stops at the comma that follows, so a page holding
    // "in_msgs": 42, gives 42.
    return std::stoull(page.substr(at + key.size()));
}

void WaitForJetStream(const std::string& url) {
    // Each try makes a fresh connection and a $JS.API.INFO request with a one-second timeout, and
    // frees both before sleeping 100 ms. A reply holding an "error" key counts the same as no
    // reply.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        natsConnection* connection = nullptr;
        natsMsg* reply = nullptr;
        bool ready = false;
        if (natsConnection_ConnectTo(&connection, url.c_str()) == NATS_OK &&
            natsConnection_RequestString(&reply, connection, "$JS.API.INFO", "", 1000) == NATS_OK) {
            std::string answer(natsMsg_GetData(reply), natsMsg_GetDataLength(reply));
            ready = answer.find("\"error\"") == std::string::npos;
        }
        natsMsg_Destroy(reply);
        natsConnection_Destroy(connection);
        if (ready) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("JetStream did not answer at " + url);
}

StreamFacts StreamAt(const std::string& url) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    jsStreamInfo* info = nullptr;
    StreamFacts facts;
    // The three steps run in order and stop at the first failure, which leaves facts at zero; the
    // destroy calls then free whatever was made.
    if (natsConnection_ConnectTo(&connection, url.c_str()) == NATS_OK &&
        natsConnection_JetStream(&jetStream, connection, nullptr) == NATS_OK &&
        js_GetStreamInfo(&info, jetStream, std::string(kStreamName).c_str(), nullptr, nullptr) ==
            NATS_OK) {
        facts = {info->Created, info->State.Msgs};
    }
    jsStreamInfo_Destroy(info);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return facts;
}

}  // namespace forumwright::testing
