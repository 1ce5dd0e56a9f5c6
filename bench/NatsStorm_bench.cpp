// A forum of N machines on one nats-server on loopback, each a uvo-console
// relay with its own WorkDir and program folder, and the storms a forum of
// a thousand meets: prints the lines of bench.sh's report for each N.
//
// - start storm: one machine sends a history of 100 messages; the other
//   N - 1 relays start within a second, each inbox there from the start,
//   timed until every inbox holds the history;
// - burst: that machine queues 100 entries at once, timed until every
//   inbox holds them, against the floor (bench/FanoutFloor.h) for the same
//   N and burst;
// - reconnect storm: the server stopped for 10 s while 10 entries are
//   queued, started again, timed until every inbox holds them;
// - idle: the server's CPU over 10 s and its memory, each relay's memory.
// Then every inbox is read: each holds every message once, in order, and
// every relay still runs; what is not so is said on standard error.
//
// Usage: nats_storm_bench <uvo-console> [N...] (100 when none given).
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
using bench::Median;
using bench::ResidentKb;
using bench::Seconds;
using bench::Text;
using Clock = std::chrono::steady_clock;
using Machines = std::vector<std::unique_ptr<testing::RelayMachine>>;

constexpr int kHistory = 100;
constexpr int kBurst = 100;
constexpr int kDuringOutage = 10;
constexpr auto kOutage = std::chrono::seconds(10);
constexpr auto kIdleSpell = std::chrono::seconds(10);

// False for a relay that has ended (a zombie until reaped).
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::string::size_type state = line.rfind(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") != 0;
}

// Queues messages `from` to `to` - 1 at once on `sender`: written beside
// its queue and renamed into its place.
void QueueAtOnce(const testing::RelayMachine& sender, int from, int to) {
    std::string burst = sender.WorkDir() + "/UVOC/burst";
    std::string lines;
    for (int i = from; i < to; ++i) {
        lines += EntryBytes(NewThreadLine("Agorant", Text(i)), HundredthsSinceMidnight());
    }
    testing::Must(AppendBytes(burst, lines));
    std::filesystem::rename(burst, sender.Queue());
}

// Seconds from `start` until every inbox ends with message `last`.
double UntilEveryInboxHolds(const Machines& machines, int last, Clock::time_point start) {
    std::string entry = "MSG; " + Text(last);
    for (const auto& machine : machines) {
        while (!Arrived(machine->Folder() + "/Agorant", entry)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return Seconds(Clock::now() - start);
}

// How many relays have ended, and how many inboxes do not hold messages 0
// to `count` - 1 each once in order; said on standard error.
int Faults(const Machines& machines, int count) {
    int ended = 0, wrong = 0;
    for (const auto& machine : machines) {
        if (!Alive(machine->Pid())) ++ended;
        std::vector<std::string> inbox = machine->Inbox("Agorant");
        bool whole = inbox.size() == static_cast<std::size_t>(count);
        for (int i = 0; whole && i < count; ++i) {
            whole = inbox[i].starts_with("MSG; ") && inbox[i].substr(5) == Text(i);
        }
        if (!whole) ++wrong;
    }
    std::fprintf(stderr, "N = %zu: %d relays ended, %d inboxes not whole and in order\n",
                 machines.size(), ended, wrong);
    return ended + wrong;
}

void Measure(const std::string& relay, std::size_t count, testing::TempFolder& floorFolder) {
    int monitor = testing::FreeLoopbackPort();
    testing::NatsServer server("http_port: " + std::to_string(monitor) + "\n");
    Machines machines;
    machines.push_back(std::make_unique<testing::RelayMachine>(relay, "m0"));
    testing::WriteBytes(machines[0]->Folder() + "/Agorant", "");
    machines[0]->StartConnected(server.Url());
    QueueAtOnce(*machines[0], 0, kHistory);
    UntilEveryInboxHolds(machines, kHistory - 1, Clock::now());

    for (std::size_t at = 1; at < count; ++at) {
        std::string name = "m";  // appended: GCC 12 at -O3 warns falsely on "m" + text
        name += std::to_string(at);
        machines.push_back(std::make_unique<testing::RelayMachine>(relay, name));
        testing::WriteBytes(machines.back()->Folder() + "/Agorant", "");
    }
    auto start = Clock::now();
    for (std::size_t at = 1; at < count; ++at) machines[at]->Start(server.Url());
    double started = Seconds(Clock::now() - start);
    double storm = UntilEveryInboxHolds(machines, kHistory - 1, start);

    double serverBefore = CpuMs(server.Pid());
    start = Clock::now();
    QueueAtOnce(*machines[0], kHistory, kHistory + kBurst);
    double burst = UntilEveryInboxHolds(machines, kHistory + kBurst - 1, start);
    double serverBurstMs = CpuMs(server.Pid()) - serverBefore;
    bench::Run floor =
        bench::FloorBurst(server.Url(), count, kBurst, server.Pid(), floorFolder.Path(), 0);

    server.Stop();
    QueueAtOnce(*machines[0], kHistory + kBurst, kHistory + kBurst + kDuringOutage);
    std::this_thread::sleep_for(kOutage);
    start = Clock::now();
    server.Start();
    double reconnect = UntilEveryInboxHolds(machines, kHistory + kBurst + kDuringOutage - 1, start);

    std::this_thread::sleep_for(kIdleSpell);  // the reconnections settle
    serverBefore = CpuMs(server.Pid());
    std::this_thread::sleep_for(kIdleSpell);
    double idleMs = std::chrono::duration<double, std::milli>(kIdleSpell).count();
    double idlePercent = (CpuMs(server.Pid()) - serverBefore) / idleMs * 100;
    std::vector<double> relayKb;
    for (const auto& machine : machines) relayKb.push_back(ResidentKb(machine->Pid()));
    double serverKb = ResidentKb(server.Pid());
    int faults = Faults(machines, kHistory + kBurst + kDuringOutage);

    std::string n = "N = " + std::to_string(count);
    double entries = static_cast<double>(count) * kBurst;
    std::fprintf(stderr, "%s: %d relays started in %.2f s; server CPU for the burst %.0f ms\n",
                 n.c_str(), static_cast<int>(count - 1), started, serverBurstMs);
    bench::PrintFigure("storm " + n + ", start storm until every inbox holds its history", "s",
                       {storm}, "none", {0});
    bench::PrintFigure("storm " + n + ", burst of 100, entries delivered a second", "entries/s",
                       {entries / burst}, "N client consumers, fetch + write and fsync + ack",
                       {entries / floor.seconds});
    bench::PrintFigure("storm " + n + ", burst of 100 until every inbox holds it", "s", {burst},
                       "N client consumers, fetch + write and fsync + ack", {floor.seconds});
    bench::PrintFigure("storm " + n + ", server back after 10 s until every inbox holds all", "s",
                       {reconnect}, "none", {0});
    bench::PrintFigure("storm " + n + ", idle server CPU, % of one core", "%", {idlePercent},
                       "none", {0});
    bench::PrintFigure("storm " + n + ", idle server memory", "MB", {serverKb / 1024}, "none", {0});
    bench::PrintFigure(
        "storm " + n + ", idle relay memory (median, max)", "MB",
        {Median(relayKb) / 1024, *std::max_element(relayKb.begin(), relayKb.end()) / 1024}, "none",
        {0});
    bench::PrintFigure("storm " + n + ", relays ended or inboxes not whole", "count",
                       {static_cast<double>(faults)}, "none", {0});
    for (auto& machine : machines) ::kill(machine->Pid(), SIGTERM);
    for (auto& machine : machines) machine->Stop();
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nats_storm_bench <uvo-console> [N...]\n");
        return 2;
    }
    std::vector<std::size_t> counts;
    for (int at = 2; at < argc; ++at) counts.push_back(std::strtoul(argv[at], nullptr, 10));
    if (counts.empty()) counts = {100};
    forumwright::testing::TempFolder floorFolder;
    for (std::size_t count : counts) forumwright::Measure(argv[1], count, floorFolder);
    return 0;
}
