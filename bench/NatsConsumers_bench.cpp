// What N durable consumers of one stream with three replicas cost a
// cluster of three servers on loopback, with nothing else going on: the
// time to make them, 32 at a time, and the servers' CPU and memory at rest
// once they settled. The consumers as the relays make them (their replicas
// the stream's: each a Raft group on all three servers) beside the floor,
// the same consumers with one replica kept in memory (no Raft group of
// their own). Each on a cluster of its own.
//
// Usage: nats_consumers_bench [N...] (1000 when none).
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "bench/Processes.h"
#include "tests/NatsServer.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(20);
constexpr auto kRest = std::chrono::seconds(10);
// A request the cluster leaves unanswered this long is made again.
constexpr std::int64_t kRequestWaitMs = 10000;
constexpr auto kGiveUp = std::chrono::minutes(2);
constexpr int kMakers = 32;

struct Cost {
    double makeSeconds = 0;
    double restPercent = 0;  // of one core, the three servers together
    double memoryMb = 0;     // the three servers together
};

class Client {
  public:
    explicit Client(const std::string& urls) {
        if (natsConnection_ConnectTo(&connection_, urls.c_str()) != NATS_OK ||
            natsConnection_JetStream(&jetStream_, connection_, nullptr) != NATS_OK) {
            throw std::runtime_error("cannot reach the cluster at " + urls);
        }
    }
    ~Client() {
        jsCtx_Destroy(jetStream_);
        natsConnection_Destroy(connection_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    jsCtx* JetStream() const { return jetStream_; }

  private:
    natsConnection* connection_ = nullptr;
    jsCtx* jetStream_ = nullptr;
};

// Makes the request `make` gives, again while it fails, until kGiveUp.
void UntilMade(const std::string& what, const std::function<natsStatus(jsOptions*)>& make) {
    jsOptions options;
    jsOptions_Init(&options);
    options.Wait = kRequestWaitMs;
    auto giveUp = Clock::now() + kGiveUp;
    for (natsStatus status; (status = make(&options)) != NATS_OK;) {
        if (Clock::now() > giveUp) {
            throw std::runtime_error("cannot make " + what + ": " + natsStatus_GetText(status) +
                                     " " + nats_GetLastError(nullptr));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

double ServersCpuMs(testing::NatsCluster& cluster) {
    double total = 0;
    for (int at = 0; at < 3; ++at) total += bench::CpuMs(cluster.Server(at).Pid());
    return total;
}

Cost Measure(std::size_t count, bool oneReplicaInMemory) {
    testing::NatsCluster cluster;
    cluster.WaitUntilReady();
    Client client(cluster.Urls());
    const char* subjects[] = {"bench.consumers"};
    jsStreamConfig stream;
    jsStreamConfig_Init(&stream);
    stream.Name = "BENCH_CONSUMERS";
    stream.Subjects = subjects;
    stream.SubjectsLen = 1;
    stream.Storage = js_FileStorage;
    stream.Replicas = 3;
    UntilMade("the stream", [&](jsOptions* options) {
        return js_AddStream(nullptr, client.JetStream(), &stream, options, nullptr);
    });
    // Made kMakers at a time, as relays starting together make theirs.
    auto start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto make = [&] {
        for (std::size_t at = next++; at < count && !failed; at = next++) {
            std::string durable = "c" + std::to_string(at);
            jsConsumerConfig consumer;
            jsConsumerConfig_Init(&consumer);
            consumer.Durable = durable.c_str();
            consumer.AckPolicy = js_AckAll;
            consumer.AckWait = std::chrono::nanoseconds(std::chrono::seconds(30)).count();
            consumer.MaxAckPending = 1000;
            if (oneReplicaInMemory) {
                consumer.Replicas = 1;
                consumer.MemoryStorage = true;
            }
            try {
                UntilMade("consumer " + durable, [&](jsOptions* options) {
                    return js_AddConsumer(nullptr, client.JetStream(), stream.Name, &consumer,
                                          options, nullptr);
                });
            } catch (const std::runtime_error& failure) {
                std::fprintf(stderr, "nats_consumers_bench: %s\n", failure.what());
                failed = true;
            }
        }
    };
    std::vector<std::jthread> makers;
    for (int maker = 0; maker < kMakers; ++maker) makers.emplace_back(make);
    makers.clear();
    if (failed) throw std::runtime_error("the consumers were not all made");
    Cost cost;
    cost.makeSeconds = bench::Seconds(Clock::now() - start);
    std::this_thread::sleep_for(kSettle);
    double before = ServersCpuMs(cluster);
    std::this_thread::sleep_for(kRest);
    cost.restPercent = (ServersCpuMs(cluster) - before) /
                       std::chrono::duration<double, std::milli>(kRest).count() * 100;
    for (int at = 0; at < 3; ++at) cost.memoryMb += bench::ResidentKb(cluster.Server(at).Pid());
    cost.memoryMb /= 1024;
    return cost;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int at = 1; at < argc; ++at) counts.push_back(std::strtoul(argv[at], nullptr, 10));
    if (counts.empty()) counts = {1000};
    using forumwright::bench::PrintFigure;
    try {
        for (std::size_t count : counts) {
            forumwright::Cost relays = forumwright::Measure(count, false);
            forumwright::Cost floor = forumwright::Measure(count, true);
            std::string n = "consumers on three servers, N = " + std::to_string(count);
            std::string floorName = "one replica in memory";
            PrintFigure(n + ", made 32 at a time", "s", {relays.makeSeconds}, floorName,
                        {floor.makeSeconds});
            PrintFigure(n + ", at rest, servers' CPU, % of one core", "%", {relays.restPercent},
                        floorName, {floor.restPercent});
            PrintFigure(n + ", at rest, servers' memory", "MB", {relays.memoryMb}, floorName,
                        {floor.memoryMb});
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "nats_consumers_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
