// What an idle relay across machines costs its server, as the server counts
// it: messages received a second (the monitoring port's /varz "in_msgs",
// less what a server without clients counts over the same time), from one
// relay at rest, beside the floor: a bare client of the same library that
// holds the same long pull request on a consumer of its own, making it
// again whenever the server ends it. Each run watches three servers at
// once for the same time, one with the relay, one with the floor's
// client, one without clients.
//
// Usage: nats_idle_bench <uvo-console> [runs] [seconds].
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::FreeLoopbackPort;
using testing::NatsServer;
using testing::ReceivedMessages;
using testing::RelayMachine;

// A server with a monitoring port.
struct Monitored {
    int monitor = FreeLoopbackPort();
    NatsServer server{"http: 127.0.0.1:" + std::to_string(monitor)};
    std::uint64_t Received() const { return ReceivedMessages(monitor); }
};

// The floor: one pull request of the relay's form (a batch of 500, held
// 30 s, a heartbeat every 2 s) held on a durable consumer, made again each
// time the server ends it, until `stop`.
void HoldPull(const std::string& url, const std::atomic<bool>& stop) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsSubscription* answers = nullptr;
    natsConnection_ConnectTo(&connection, url.c_str());
    natsConnection_JetStream(&jetStream, connection, nullptr);
    const char* subjects[] = {"idle.floor"};
    jsStreamConfig stream;
    jsStreamConfig_Init(&stream);
    stream.Name = "IDLE_FLOOR";
    stream.Subjects = subjects;
    stream.SubjectsLen = 1;
    stream.Storage = js_FileStorage;
    js_AddStream(nullptr, jetStream, &stream, nullptr, nullptr);
    jsConsumerConfig consumer;
    jsConsumerConfig_Init(&consumer);
    consumer.Durable = "floor";
    consumer.AckPolicy = js_AckExplicit;
    js_AddConsumer(nullptr, jetStream, "IDLE_FLOOR", &consumer, nullptr, nullptr);
    natsConnection_SubscribeSync(&answers, connection, "idle.answers");
    const std::string request =
        "{\"batch\":500,\"expires\":30000000000,\"idle_heartbeat\":2000000000}";
    bool open = false;
    while (!stop) {
        if (!open) {
            natsConnection_PublishRequest(connection, "$JS.API.CONSUMER.MSG.NEXT.IDLE_FLOOR.floor",
                                          "idle.answers", request.data(),
                                          static_cast<int>(request.size()));
            open = true;
        }
        natsMsg* answer = nullptr;
        if (natsSubscription_NextMsg(&answer, answers, 200) != NATS_OK) continue;
        const char* status = nullptr;
        if (natsMsgHeader_Get(answer, "Status", &status) == NATS_OK &&
            std::string(status) != "100") {
            open = false;
        }
        natsMsg_Destroy(answer);
    }
    natsSubscription_Destroy(answers);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    if (argc < 2) {
        std::fprintf(stderr, "usage: nats_idle_bench <uvo-console> [runs] [seconds]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto window = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 60);
    std::vector<double> relay, floor;
    for (int run = 0; run < runs; ++run) {
        Monitored relayServer, floorServer, bare;
        RelayMachine machine(argv[1], "idle");
        testing::WriteBytes(machine.Folder() + "/Agorant", "");
        machine.StartConnected(relayServer.server.Url());
        std::atomic<bool> stop = false;
        std::thread client([&] { HoldPull(floorServer.server.Url(), stop); });
        // Both past their start: the name, the stream, the consumer, the
        // first pull request.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::uint64_t relayBefore = relayServer.Received();
        std::uint64_t floorBefore = floorServer.Received();
        std::uint64_t ownBefore = bare.Received();
        std::this_thread::sleep_for(window);
        double own = static_cast<double>(bare.Received() - ownBefore);
        double seconds = static_cast<double>(window.count());
        relay.push_back((static_cast<double>(relayServer.Received() - relayBefore) - own) /
                        seconds);
        floor.push_back((static_cast<double>(floorServer.Received() - floorBefore) - own) /
                        seconds);
        stop = true;
        client.join();
        machine.Stop();
        std::fprintf(stderr, "run %d: relay %.4f, floor %.4f requests/s (server's own %.0f)\n",
                     run + 1, relay.back(), floor.back(), own);
    }
    bench::PrintFigure(
        "requests a second from one idle relay (" + std::to_string(window.count()) + " s)",
        "requests/s", relay, "a bare client holding the same long pull", floor);
    return 0;
}
