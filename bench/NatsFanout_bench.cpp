// Times the fan-out of the relay across machines and prints the lines of
// bench.sh's report: N machines (uvo-console relays) on one nats-server on
// loopback, N = 2, 8, 32, 64, 128, a burst of kBurst entries from the
// queue of one of them, timed until every machine's inbox holds it whole.
//
// The floor is the least this delivery can cost through the same server
// and disk: one process with N durable pull consumers of the client
// library, each on a connection and a thread of its own, fetching the same
// burst (published asynchronously from the same process) in batches of
// 256, appending each batch to a file of its own in one write and one
// fsync, then acknowledging it. The relays do that and more: the queue,
// the spool, the inbox lock, the done mark and the kept record.
//
// The relays' requests once the bursts are through are counted too,
// through the server's monitoring port (in_msgs of /varz over 10 s), and
// said on standard error.
//
// Also printed per N: the relays' and the server's CPU for the burst
// (against the floor's process and the server during the floor's run), and
// one relay's and the server's resident memory after the bursts (against
// the same before the first burst).
//
// Usage: nats_fanout_bench <uvo-console> [runs] [N...].
#include <arpa/inet.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/FanoutFloor.h"
#include "bench/Figure.h"
#include "bench/Processes.h"
#include "forum/ConsoleTexts.h"
#include "storage/File.h"
#include "tests/Must.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using bench::Arrived;
using bench::CpuMs;
using bench::FloorBurst;
using bench::Median;
using bench::ResidentKb;
using bench::Run;
using bench::Seconds;
using bench::Text;
using Clock = std::chrono::steady_clock;
using testing::NatsServer;
using testing::RelayMachine;

constexpr int kBurst = 300;

// The messages the server has received from its clients so far (/varz
// in_msgs on the monitoring port `port`); -1 when it does not answer.
double ServerInMsgs(int port) {
    int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET /varz HTTP/1.0\r\n\r\n";
        if (::write(connection, request.data(), request.size()) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer)) > 0;) {
                answer.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    ::close(connection);
    std::size_t at = answer.find("\"in_msgs\":");
    return at == std::string::npos ? -1 : std::stod(answer.substr(at + 10));
}

// The burst is written beside the sender's queue and renamed into its
// place, so that the time runs from the moment its relay can see it whole.
Run RelayBurst(const std::vector<std::unique_ptr<RelayMachine>>& machines, std::size_t count,
               pid_t server, int& sent) {
    const RelayMachine& sender = *machines[0];
    std::string burst = sender.WorkDir() + "/UVOC/burst";
    std::string lines;
    for (int i = 0; i < kBurst; ++i) {
        lines += EntryBytes(NewThreadLine("Agorant", Text(sent++)), HundredthsSinceMidnight());
    }
    testing::Must(AppendBytes(burst, lines));
    std::string last = "MSG; " + Text(sent - 1);
    auto cpu = [&] {
        double total = 0;
        for (std::size_t at = 0; at < count; ++at) total += CpuMs(machines[at]->Pid());
        return total;
    };
    double relaysBefore = cpu(), serverBefore = CpuMs(server);
    auto start = Clock::now();
    std::filesystem::rename(burst, sender.Queue());
    for (std::size_t at = 0; at < count; ++at) {
        while (!Arrived(machines[at]->Folder() + "/Agorant", last)) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    Run run{Seconds(Clock::now() - start), 0, 0};
    run.clientCpuMs = cpu() - relaysBefore;
    run.serverCpuMs = CpuMs(server) - serverBefore;
    return run;
}

// What the runs of one N measured, each beside its floor.
struct Figures {
    std::vector<double> rate, floorRate, time, floorTime, cpu, floorCpu, serverCpu, floorServerCpu;

    void Add(const Run& relay, const Run& floor, double entries) {
        rate.push_back(entries / relay.seconds);
        floorRate.push_back(entries / floor.seconds);
        time.push_back(relay.seconds * 1000);
        floorTime.push_back(floor.seconds * 1000);
        cpu.push_back(relay.clientCpuMs);
        floorCpu.push_back(floor.clientCpuMs);
        serverCpu.push_back(relay.serverCpuMs);
        floorServerCpu.push_back(floor.serverCpuMs);
    }

    void Print(std::size_t count) const {
        std::string n = "N = " + std::to_string(count);
        const std::string floorName =
            "N client consumers, fetch + one write and fsync per batch + ack";
        bench::PrintFigure("fan-out " + n + ", entries delivered a second", "entries/s", rate,
                           floorName, floorRate);
        bench::PrintFigure("fan-out " + n + ", time until every inbox holds the burst", "ms", time,
                           floorName, floorTime);
        bench::PrintFigure("fan-out " + n + ", CPU of all relays for the burst", "ms", cpu,
                           "the floor's process", floorCpu);
        bench::PrintFigure("fan-out " + n + ", CPU of nats-server for the burst", "ms", serverCpu,
                           "nats-server during the floor", floorServerCpu);
    }
};

// The resident memory of the first `count` relays.
std::vector<double> RelaysKb(const std::vector<std::unique_ptr<RelayMachine>>& machines,
                             std::size_t count) {
    std::vector<double> kb;
    for (std::size_t at = 0; at < count; ++at) kb.push_back(ResidentKb(machines[at]->Pid()));
    return kb;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    if (argc < 2) {
        std::fprintf(stderr, "usage: nats_fanout_bench <uvo-console> [runs] [N...]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::size_t> counts;
    for (int at = 3; at < argc; ++at) counts.push_back(std::strtoul(argv[at], nullptr, 10));
    if (counts.empty()) counts = {2, 8, 32, 64, 128};
    int monitor = testing::FreeLoopbackPort();
    NatsServer server("http_port: " + std::to_string(monitor) + "\n");
    testing::TempFolder floorFolder;
    std::vector<std::unique_ptr<RelayMachine>> machines;
    int sent = 0;
    for (std::size_t count : counts) {
        while (machines.size() < count) {
            std::string name = "m";
            name += std::to_string(machines.size());
            auto machine = std::make_unique<RelayMachine>(argv[1], name);
            testing::WriteBytes(machine->Folder() + "/Agorant", "");
            machine->StartConnected(server.Url());
            machines.push_back(std::move(machine));
        }
        std::vector<double> relayBefore = RelaysKb(machines, count);
        double serverBefore = ResidentKb(server.Pid());
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            Run relay = RelayBurst(machines, count, server.Pid(), sent);
            Run floor =
                FloorBurst(server.Url(), count, kBurst, server.Pid(), floorFolder.Path(), run);
            figures.Add(relay, floor, static_cast<double>(count) * kBurst);
        }
        double inBefore = ServerInMsgs(monitor);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::fprintf(stderr, "N = %zu, after the bursts: %.3f requests a second per relay\n", count,
                     (ServerInMsgs(monitor) - inBefore) / 10.0 / static_cast<double>(count));
        figures.Print(count);
        std::string n = "N = " + std::to_string(count);
        bench::PrintFigure("fan-out " + n + ", resident memory of one relay (median)", "KB",
                           {Median(RelaysKb(machines, count))}, "the same before the bursts",
                           {Median(relayBefore)});
        bench::PrintFigure("fan-out " + n + ", resident memory of nats-server", "KB",
                           {ResidentKb(server.Pid())}, "the same before the bursts",
                           {serverBefore});
    }
    for (auto& machine : machines) machine->Stop();
    return 0;
}
