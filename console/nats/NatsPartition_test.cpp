// A forum across three nats-servers whose network fails while three
// machines send: each server in a network namespace of its own, the
// machines' relays in another, all on one bridge, the stream of three
// replicas. The network fails four times (one server cut from the other
// two, one server's link down, a partition of the bridge, one server cut
// from the machines alone), and every inbox must end with every entry
// once, every gap the servers made found and mended, each with its lines.
//
// Needs root (namespaces, links, nftables); the test makes its own network
// under names that start with "f36-", with addresses only inside it, and
// removes it. PARTITION_ENTRIES (300 unless set) entries per machine and
// PARTITION_CUT_SECONDS (15 unless set) a cut. It prints one line of
// figures for the soak script (tests/partition_soak.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ChildProcess.h"
#include "tests/RelayMachine.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ChildProcess;
using testing::Count;
using testing::Message;
using testing::NumbersOf;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

const std::vector<std::string> kMachines = {"alpha", "beta", "gamma"};
constexpr char kClients[] = "f36-c";
constexpr char kClientAddress[] = "10.36.0.10";

std::string Server(int index) { return "f36-s" + std::to_string(index); }
std::string Address(int index) { return "10.36.0." + std::to_string(index); }

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Runs a shell command; true when it ends with 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// In namespace `space`, `command`.
bool In(const std::string& space, const std::string& command) {
    return Shell("ip netns exec " + space + " " + command);
}

// The test's network: a hub namespace holding the bridge, a namespace per
// server and one for the machines, a veth pair from each to the bridge.
class Network {
  public:
    Network() {
        Remove();
        ok_ = Shell("ip netns add f36-hub") && In("f36-hub", "ip link add f36-br type bridge") &&
              In("f36-hub", "ip link set f36-br up");
        for (int index = 1; ok_ && index <= 3; ++index) ok_ = Join(Server(index), Address(index));
        ok_ = ok_ && Join(kClients, kClientAddress);
    }
    ~Network() { Remove(); }
    bool Ok() const { return ok_; }

  private:
    bool Join(const std::string& space, const std::string& address) {
        std::string outer = space + "h", inner = space + "n";
        return Shell("ip netns add " + space) &&
               Shell("ip link add " + outer + " netns f36-hub type veth peer name " + inner +
                     " netns " + space) &&
               In("f36-hub", "ip link set " + outer + " master f36-br up") &&
               In(space, "ip addr add " + address + "/24 dev " + inner) &&
               In(space, "ip link set " + inner + " up") && In(space, "ip link set lo up");
    }
    static void Remove() {
        for (std::string space : {"f36-hub", "f36-s1", "f36-s2", "f36-s3", "f36-c"}) {
            Shell("ip netns del " + space + " 2>/dev/null");
        }
    }
    bool ok_ = false;
};

// Drops, in `space`, everything to and from `addresses`, until Heal.
bool Cut(const std::string& space, const std::vector<std::string>& addresses) {
    std::string set;
    for (const std::string& address : addresses) set += (set.empty() ? "" : ", ") + address;
    std::string rules =
        "table inet f36 { chain in { type filter hook input priority 0; ip saddr { " + set +
        " } drop; } chain out { type filter hook output priority 0; ip daddr { " + set +
        " } drop; } }";
    return In(space, "nft '" + rules + "'");
}
void Heal(const std::string& space) { In(space, "nft delete table inet f36 2>/dev/null"); }

// A nats-server of the cluster in its namespace.
class ClusterServer {
  public:
    ClusterServer(int index, const TempFolder& folder) {
        std::string routes;
        for (int other = 1; other <= 3; ++other) {
            if (other != index) {
                routes += (routes.empty() ? "" : ", ") + ("nats://" + Address(other) + ":6222");
            }
        }
        std::string config = folder / (Server(index) + ".conf");
        WriteBytes(config, "server_name: " + Server(index) + "\nlisten: " + Address(index) +
                               ":4222\njetstream { store_dir: \"" +
                               std::string(folder / Server(index)) +
                               "\" }\ncluster { name: f36\n"
                               "  listen: " +
                               Address(index) + ":6222\n  routes: [" + routes + "]\n}\n");
        std::string space = Server(index);
        std::string log = folder / (Server(index) + ".log");
        process_ = std::make_unique<ChildProcess>([space, config, log] {
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execlp("ip", "ip", "netns", "exec", space.c_str(), "nats-server", "-c",
                     config.c_str(), static_cast<char*>(nullptr));
        });
    }
    ~ClusterServer() {
        ::kill(process_->Pid(), SIGTERM);
        process_->Wait(std::chrono::seconds(10));
    }

  private:
    std::unique_ptr<ChildProcess> process_;
};

// The numbers of `who`'s entries in `machine`'s inbox, sorted, and how
// many came twice.
std::vector<int> Received(const RelayMachine& machine, const std::string& who, int& repeats) {
    std::vector<int> numbers = NumbersOf(machine.Inbox("Agorant"), who, repeats);
    std::ranges::sort(numbers);
    auto twice = std::unique(numbers.begin(), numbers.end());
    repeats += static_cast<int>(numbers.end() - twice);
    numbers.erase(twice, numbers.end());
    return numbers;
}

TEST(NatsPartitionTest, EveryEntryReachesEveryMachineThroughFourNetworkFailures) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and nftables";
    if (!Shell("command -v nft >/dev/null && command -v ip >/dev/null")) {
        GTEST_SKIP() << "needs ip and nft";
    }
    const int entries = Setting("PARTITION_ENTRIES", 300);
    const auto cut = std::chrono::seconds(Setting("PARTITION_CUT_SECONDS", 15));
    Network network;
    ASSERT_TRUE(network.Ok()) << "cannot make the test's network";
    TempFolder folder;
    std::vector<std::unique_ptr<ClusterServer>> servers;
    for (int index = 1; index <= 3; ++index) {
        servers.push_back(std::make_unique<ClusterServer>(index, folder));
    }
    std::string urls = "nats://" + Address(1) + ":4222,nats://" + Address(2) + ":4222,nats://" +
                       Address(3) + ":4222";
    // The relays run in the machines' namespace.
    std::string relay = folder / "relay.sh";
    WriteBytes(relay, std::string("#!/bin/sh\nexec ip netns exec ") + kClients + " " + UVO_CONSOLE +
                          " \"$@\"\n");
    ::chmod(relay.c_str(), 0755);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Shell(relay + " --create-stream --replicas 3 --server " + urls + " 2>/dev/null");
        },
        std::chrono::seconds(60)));
    std::vector<std::unique_ptr<RelayMachine>> machines;
    for (const std::string& name : kMachines) {
        machines.push_back(std::make_unique<RelayMachine>(relay, name));
        machines.back()->StartConnected(urls, {"--forum", "Agorant", "--replicas", "3"});
    }
    // Each machine sends its entries, evenly, while the network fails.
    const auto spell = cut * 4 + std::chrono::seconds(20);
    std::thread sender([&] {
        auto start = std::chrono::steady_clock::now();
        for (int number = 0; number < entries; ++number) {
            for (auto& machine : machines)
                machine->Send("Agorant", Message(machine->Name(), number));
            std::this_thread::sleep_until(start + spell * (number + 1) / entries);
        }
    });
    auto fail = [&](const std::function<void()>& make, const std::function<void()>& mend) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        make();
        std::this_thread::sleep_for(cut);
        mend();
    };
    fail([] { Cut(Server(1), {Address(2), Address(3)}); }, [] { Heal(Server(1)); });
    fail([] { In(Server(2), "ip link set f36-s2n down"); },
         [] { In(Server(2), "ip link set f36-s2n up"); });
    fail(
        [] {
            Cut(Server(1), {Address(2), Address(3)});
            Cut(kClients, {Address(2), Address(3)});
        },
        [] {
            Heal(Server(1));
            Heal(kClients);
        });
    fail([] { Cut(Server(3), {kClientAddress}); }, [] { Heal(Server(3)); });
    sender.join();
    std::vector<int> all(static_cast<std::size_t>(entries));
    for (int number = 0; number < entries; ++number) all[static_cast<std::size_t>(number)] = number;
    bool arrived = WaitUntil(
        [&] {
            for (auto& machine : machines) {
                for (const std::string& who : kMachines) {
                    int repeats = 0;
                    if (Received(*machine, who, repeats) != all) return false;
                }
            }
            return true;
        },
        std::chrono::seconds(240));
    std::size_t missing = 0, gaps = 0, mended = 0, lost = 0, repeats = 0;
    for (auto& machine : machines) {
        for (const std::string& who : kMachines) {
            int twice = 0;
            std::vector<int> got = Received(*machine, who, twice);
            missing += all.size() - got.size();
            repeats += static_cast<std::size_t>(twice);
            EXPECT_EQ(got, all) << machine->Name() << " from " << who;
            EXPECT_EQ(twice, 0) << machine->Name() << " from " << who;
        }
        std::string log = machine->Log();
        gaps += Count(log, " missing: ");
        mended += Count(log, " is missing now");
        lost += Count(log, " lost: ");
        EXPECT_EQ(machine->Stop(), 0) << machine->Log();
    }
    std::cout << "partition figures: entries_per_inbox=" << entries * 3 << " missing=" << missing
              << " repeated=" << repeats << " gap_lines=" << gaps << " closed_lines=" << mended
              << " lost_lines=" << lost << std::endl;
    EXPECT_TRUE(arrived);
    EXPECT_EQ(lost, 0u);
    // Every gap said was closed: a run at a time or all at once.
    EXPECT_EQ(gaps > 0, mended > 0);
    if (!arrived || lost > 0 || ::testing::Test::HasFailure()) {
        for (auto& machine : machines) std::cout << machine->Name() << ":\n" << machine->Log();
    }
}

}  // namespace
}  // namespace forumwright
