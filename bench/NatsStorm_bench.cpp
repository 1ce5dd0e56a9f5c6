// A forum of N machines, each a uvo-console relay with its own WorkDir and
// program folder, on one nats-server on loopback or on a cluster of three
// (the stream and the consumers with three replicas), and the storms a
// forum of a thousand meets: prints the lines of bench.sh's report for
// each N.
//
// - start storm: one machine sends a history of 100 messages; the other
//   N - 1 relays start together (each held at a gate until all are
//   started), each inbox there from the start,
//   timed until every relay says it serves and until every inbox holds
//   the history;
// - burst: that machine queues 100 entries at once, timed until every
//   inbox holds them; on one server against the floor (bench/FanoutFloor.h)
//   for the same N and burst, measured right after; on the cluster one
//   server is killed once the burst reaches the first inbox, and started
//   again after it;
// - reconnect storm: the server (on the cluster, one of the three) gone
//   for 10 s while 10 entries are queued, started again, timed until every
//   inbox holds them;
// - idle: the servers' CPU over 10 s and their memory, each relay's memory.
// Then every inbox is read: each holds every message once, in order, and
// every relay still runs; what is not so is said on standard error, with
// the machines' own words.
//
// Usage: nats_storm_bench <uvo-console> one|cluster [N...] (100 when none).
#include <fcntl.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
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
// What a storm may take before the benchmark says it never ended.
constexpr auto kGiveUp = std::chrono::minutes(5);

// The servers of one forum: one, or a cluster of three.
class Servers {
  public:
    explicit Servers(bool cluster) {
        if (cluster) {
            cluster_ = std::make_unique<testing::NatsCluster>();
            cluster_->WaitUntilReady();
            for (int at = 0; at < 3; ++at) servers_.push_back(&cluster_->Server(at));
        } else {
            single_ = std::make_unique<testing::NatsServer>();
            servers_.push_back(single_.get());
        }
    }
    bool Cluster() const { return cluster_ != nullptr; }
    std::string Urls() const { return cluster_ ? cluster_->Urls() : single_->Url(); }
    // The server that goes away in a storm.
    testing::NatsServer& Leaving() const { return *servers_.back(); }
    testing::NatsServer& First() const { return *servers_.front(); }
    std::vector<std::string> RelayArguments() const {
        return cluster_ ? std::vector<std::string>{"--replicas", "3"} : std::vector<std::string>{};
    }
    // Of the servers running now.
    double CpuMs() const {
        double total = 0;
        for (const testing::NatsServer* server : servers_) {
            if (server->Running()) total += bench::CpuMs(server->Pid());
        }
        return total;
    }
    double ResidentKb() const {
        double total = 0;
        for (const testing::NatsServer* server : servers_) {
            if (server->Running()) total += bench::ResidentKb(server->Pid());
        }
        return total;
    }

  private:
    std::unique_ptr<testing::NatsServer> single_;
    std::unique_ptr<testing::NatsCluster> cluster_;
    std::vector<testing::NatsServer*> servers_;
};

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

// Relays held at a gate until all are there: each a shell that reads one
// line of a FIFO, then becomes the relay. The gate is open for writing
// from the start, so a shell's read waits for its line, not for a writer;
// Open writes a line each, and each shell takes its own.
class Gate {
  public:
    Gate(const std::string& folder, const std::string& relay)
        : fifo_(folder + "/gate"), wrapper_(folder + "/gated-relay"), relay_(relay) {
        ::unlink(fifo_.c_str());
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo_);
        descriptor_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        testing::WriteBytes(
            wrapper_, "#!/bin/sh\nread -r _ < \"$STORM_GATE\"\nexec \"$STORM_RELAY\" \"$@\"\n");
        std::filesystem::permissions(wrapper_, std::filesystem::perms::owner_all);
    }
    ~Gate() { ::close(descriptor_); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    const std::string& Wrapper() const { return wrapper_; }
    std::vector<std::string> Environment() const {
        return {"STORM_GATE=" + fifo_, "STORM_RELAY=" + relay_};
    }
    // Lets `count` relays through at once.
    void Open(std::size_t count) const {
        std::string lines(count, '\n');
        if (::write(descriptor_, lines.data(), lines.size()) != static_cast<ssize_t>(count)) {
            throw std::runtime_error("cannot open the gate");
        }
    }

  private:
    std::string fifo_;
    std::string wrapper_;
    std::string relay_;
    int descriptor_ = -1;
};

// The machine's load average over the last minute, as uptime says it.
std::string Load() {
    std::ifstream averages("/proc/loadavg");
    std::string minute;
    averages >> minute;
    return minute;
}

// The last lines of a machine's log, each indented.
std::string LastLines(const testing::RelayMachine& machine, int count) {
    std::string log = machine.Log();
    std::string::size_type from = log.size();
    for (int line = 0; line <= count && from != std::string::npos && from > 0; ++line) {
        from = log.rfind('\n', from - 1);
    }
    std::string lines = log.substr(from == std::string::npos ? 0 : from + 1);
    std::string indented;
    for (char c : lines) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return "    " + indented;
}

// The CPU time all relays have used so far.
double RelaysCpuMs(const Machines& machines) {
    double total = 0;
    for (const auto& machine : machines) total += CpuMs(machine->Pid());
    return total;
}

// Seconds from `start` until `done` holds for every machine; -1 when that
// takes longer than kGiveUp. Says on standard error which machine came
// last, and how, when that took more than a few seconds. With `each`,
// gives there the seconds until it held for each machine.
double UntilEvery(const Machines& machines, Clock::time_point start, const std::string& what,
                  const std::function<bool(const testing::RelayMachine&)>& done,
                  std::vector<double>* each = nullptr) {
    std::vector<const testing::RelayMachine*> waiting;
    for (const auto& machine : machines) waiting.push_back(machine.get());
    const testing::RelayMachine* last = nullptr;
    while (!waiting.empty()) {
        if (Clock::now() - start > kGiveUp) {
            std::fprintf(stderr, "N = %zu: %s never held on %zu machines, such as %s:\n%s\n",
                         machines.size(), what.c_str(), waiting.size(),
                         waiting.front()->Name().c_str(), LastLines(*waiting.front(), 5).c_str());
            return -1;
        }
        last = waiting.back();
        std::erase_if(waiting, [&](const testing::RelayMachine* machine) {
            if (!done(*machine)) return false;
            if (each) each->push_back(Seconds(Clock::now() - start));
            return true;
        });
        if (!waiting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double seconds = Seconds(Clock::now() - start);
    if (seconds > 3 && last) {
        std::fprintf(stderr, "N = %zu: %s took %.1f s, the last %s:\n%s\n", machines.size(),
                     what.c_str(), seconds, last->Name().c_str(), LastLines(*last, 8).c_str());
    }
    return seconds;
}

// Seconds from `start` until every inbox ends with message `last`, and, in
// `each`, until each did.
double UntilEveryInboxHolds(const Machines& machines, int last, Clock::time_point start,
                            std::vector<double>* each = nullptr) {
    std::string entry = "MSG; " + Text(last);
    return UntilEvery(
        machines, start, "an inbox ending with " + Text(last),
        [&](const testing::RelayMachine& machine) {
            return Arrived(machine.Folder() + "/Agorant", entry);
        },
        each);
}

// The `share` (0 to 1) quantile of `values`, which must not be empty.
double Quantile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The consumers the servers at `urls` hold on the forums' stream; -1 when
// they do not say.
double ConsumersLeft(const std::string& urls) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    jsStreamInfo* info = nullptr;
    double consumers = -1;
    if (natsConnection_ConnectTo(&connection, urls.c_str()) == NATS_OK &&
        natsConnection_JetStream(&jetStream, connection, nullptr) == NATS_OK &&
        js_GetStreamInfo(&info, jetStream, "UVO_FORUMS", nullptr, nullptr) == NATS_OK) {
        consumers = static_cast<double>(info->State.Consumers);
    }
    jsStreamInfo_Destroy(info);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return consumers;
}

// What is wrong with a machine's inbox, which should hold messages 0 to
// `count` - 1 once each, in order; empty when nothing is.
std::string InboxFault(const testing::RelayMachine& machine, int count) {
    int repeats = 0;
    std::vector<int> numbers =
        testing::NumbersOf(machine.Inbox("Agorant"), "message number", repeats);
    if (repeats > 0) return std::to_string(repeats) + " repeated";
    for (std::size_t at = 0; at < numbers.size(); ++at) {
        if (numbers[at] != static_cast<int>(at)) {
            return "message " + std::to_string(numbers[at]) + " at place " + std::to_string(at);
        }
    }
    if (numbers.size() != static_cast<std::size_t>(count)) {
        return "holds " + std::to_string(numbers.size()) + " of " + std::to_string(count);
    }
    return {};
}

// The last line of a machine's log.
std::string LastLine(const testing::RelayMachine& machine) {
    std::string log = machine.Log();
    while (!log.empty() && log.back() == '\n') log.pop_back();
    return log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1);
}

// How many relays have ended and how many inboxes are not whole and in
// order, said on standard error with the first few machines' words.
int Faults(const Machines& machines, int count, const std::string& n) {
    int ended = 0, wrong = 0;
    for (const auto& machine : machines) {
        bool alive = Alive(machine->Pid());
        std::string fault = InboxFault(*machine, count);
        if (!alive) ++ended;
        if (!fault.empty()) ++wrong;
        if ((!alive || !fault.empty()) && ended + wrong <= 5) {
            std::fprintf(stderr, "%s: %s %s; inbox: %s; its last line: %s\n", n.c_str(),
                         machine->Name().c_str(), alive ? "runs" : "ended",
                         fault.empty() ? "whole" : fault.c_str(), LastLine(*machine).c_str());
        }
    }
    std::fprintf(stderr, "%s: %d relays ended, %d inboxes not whole and in order\n", n.c_str(),
                 ended, wrong);
    return ended + wrong;
}

void Print(const std::string& figure, const char* unit, std::vector<double> runs) {
    bench::PrintFigure(figure, unit, runs, "none", {0});
}

void Measure(const std::string& relay, bool cluster, std::size_t count,
             testing::TempFolder& floorFolder) {
    testing::TempFolder gateFolder;
    std::string n = std::string(cluster ? "cluster of 3, " : "") + "N = " + std::to_string(count);
    Servers servers(cluster);
    std::vector<std::string> extra = servers.RelayArguments();
    Machines machines;
    machines.push_back(std::make_unique<testing::RelayMachine>(relay, "m0"));
    testing::WriteBytes(machines[0]->Folder() + "/Agorant", "");
    machines[0]->StartConnected(servers.Urls(), extra);
    QueueAtOnce(*machines[0], 0, kHistory);
    UntilEveryInboxHolds(machines, kHistory - 1, Clock::now());

    // Started at the gate, then let through together: starting a
    // thousand processes takes this machine longer than the storm.
    Gate gate(gateFolder.Path(), relay);
    auto spawning = Clock::now();
    for (std::size_t at = 1; at < count; ++at) {
        std::string name = "m";  // appended: GCC 12 at -O3 warns falsely on "m" + text
        name += std::to_string(at);
        machines.push_back(std::make_unique<testing::RelayMachine>(gate.Wrapper(), name));
        testing::WriteBytes(machines.back()->Folder() + "/Agorant", "");
        machines.back()->Start(servers.Urls(), extra, gate.Environment());
    }
    double started = Seconds(Clock::now() - spawning);
    auto start = Clock::now();
    gate.Open(count - 1);
    double serving =
        UntilEvery(machines, start, "a relay serving", [](const testing::RelayMachine& machine) {
            return machine.Log().find("uvo-console: connected to ") != std::string::npos;
        });
    double storm = UntilEveryInboxHolds(machines, kHistory - 1, start);
    std::string loads = "load after the start storm " + Load();

    double serverBefore = servers.CpuMs();
    double relaysBefore = RelaysCpuMs(machines);
    start = Clock::now();
    QueueAtOnce(*machines[0], kHistory, kHistory + kBurst);
    if (cluster) {
        std::string first = "MSG; " + Text(kHistory);
        while (!Arrived(machines[0]->Folder() + "/Agorant", first) &&
               Clock::now() - start < kGiveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        servers.Leaving().Kill();
    }
    std::vector<double> eachBurst;
    double burst = UntilEveryInboxHolds(machines, kHistory + kBurst - 1, start, &eachBurst);
    double serverBurstMs = servers.CpuMs() - serverBefore;
    double relaysBurstMs = RelaysCpuMs(machines) - relaysBefore;
    loads += ", the burst " + Load();
    if (cluster) servers.Leaving().Start();
    // The floor on one server; the cluster's relays are set beside the
    // burst they made on one server.
    bench::Run floor;
    if (!cluster) {
        floor = bench::FloorBurst(servers.Urls(), count, kBurst, servers.First().Pid(),
                                  floorFolder.Path(), 0);
    }

    if (cluster) {
        servers.Leaving().Kill();
    } else {
        servers.Leaving().Stop();
    }
    QueueAtOnce(*machines[0], kHistory + kBurst, kHistory + kBurst + kDuringOutage);
    std::this_thread::sleep_for(kOutage);
    start = Clock::now();
    servers.Leaving().Start();
    double reconnect = UntilEveryInboxHolds(machines, kHistory + kBurst + kDuringOutage - 1, start);
    loads += ", the reconnect storm " + Load();

    std::this_thread::sleep_for(kIdleSpell);  // the reconnections settle
    serverBefore = servers.CpuMs();
    std::this_thread::sleep_for(kIdleSpell);
    double idleMs = std::chrono::duration<double, std::milli>(kIdleSpell).count();
    double idlePercent = (servers.CpuMs() - serverBefore) / idleMs * 100;
    std::vector<double> relayKb;
    for (const auto& machine : machines) relayKb.push_back(ResidentKb(machine->Pid()));
    double serverKb = servers.ResidentKb();
    int faults = Faults(machines, kHistory + kBurst + kDuringOutage, n);
    loads += ", at idle " + Load();
    std::fprintf(stderr, "%s: %s\n", n.c_str(), loads.c_str());

    double entries = static_cast<double>(count) * kBurst;
    std::fprintf(stderr,
                 "%s: %d relays started at the gate in %.2f s; CPU for the burst: servers "
                 "%.0f ms, relays %.0f ms; for the floor's: server %.0f ms, its consumers %.0f "
                 "ms\n",
                 n.c_str(), static_cast<int>(count - 1), started, serverBurstMs, relaysBurstMs,
                 floor.serverCpuMs, floor.clientCpuMs);
    std::string storms = "storm " + n;
    Print(storms + ", start storm until every relay serves", "s", {serving});
    Print(storms + ", start storm until every inbox holds its history", "s", {storm});
    if (cluster) {
        Print(storms + ", burst of 100, a server killed, entries delivered a second", "entries/s",
              {entries / burst});
        Print(storms + ", burst of 100, a server killed, until every inbox holds it", "s", {burst});
    } else {
        bench::PrintFigure(storms + ", burst of 100, entries delivered a second", "entries/s",
                           {entries / burst}, "N client consumers, fetch + write and fsync + ack",
                           {entries / floor.seconds});
        bench::PrintFigure(storms + ", burst of 100 until every inbox holds it", "s", {burst},
                           "N client consumers, fetch + write and fsync + ack", {floor.seconds});
    }
    if (!eachBurst.empty()) {
        Print(storms + ", burst of 100, each inbox holding it (median, 99th percentile, last)", "s",
              {Quantile(eachBurst, 0.5), Quantile(eachBurst, 0.99), eachBurst.back()});
    }
    Print(storms + (cluster ? ", a server back after 10 s" : ", server back after 10 s") +
              " until every inbox holds all",
          "s", {reconnect});
    Print(storms + ", idle servers' CPU, % of one core", "%", {idlePercent});
    Print(storms + ", idle servers' memory", "MB", {serverKb / 1024});
    Print(storms + ", idle relay memory (median, max)", "MB",
          {Median(relayKb) / 1024, *std::max_element(relayKb.begin(), relayKb.end()) / 1024});
    Print(storms + ", relays ended or inboxes not whole", "count", {static_cast<double>(faults)});
    for (auto& machine : machines) ::kill(machine->Pid(), SIGTERM);
    for (auto& machine : machines) machine->Stop();
    // A relay stopped deletes its consumer; one whose deletion went
    // unanswered (its server busy or gone) the server removes once it has
    // had no pull request for two minutes.
    auto stopped = Clock::now();
    double left = ConsumersLeft(servers.Urls());
    while (ConsumersLeft(servers.Urls()) != 0 && Clock::now() - stopped < kGiveUp) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    Print(storms + ", consumers left once every relay stopped, and seconds until none", "count, s",
          {left, Seconds(Clock::now() - stopped)});
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    if (argc < 3 || (std::string(argv[2]) != "one" && std::string(argv[2]) != "cluster")) {
        std::fprintf(stderr, "usage: nats_storm_bench <uvo-console> one|cluster [N...]\n");
        return 2;
    }
    std::vector<std::size_t> counts;
    for (int at = 3; at < argc; ++at) counts.push_back(std::strtoul(argv[at], nullptr, 10));
    if (counts.empty()) counts = {100};
    forumwright::testing::TempFolder floorFolder;
    try {
        for (std::size_t count : counts) {
            forumwright::Measure(argv[1], std::string(argv[2]) == "cluster", count, floorFolder);
        }
    } catch (const std::exception& failure) {
        // Caught, so that the relays and servers are stopped on the way out.
        std::fprintf(stderr, "nats_storm_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
