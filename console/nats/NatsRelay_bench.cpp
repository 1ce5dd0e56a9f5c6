// Times the relay across machines on one nats-server on loopback and prints
// the lines of bench.sh's report, each figure beside a floor measured in the
// same run on the same messages:
//   - entries a second from one machine's queue to another machine's inbox
//     (a burst of kBurst entries that appears in the queue at once), against the NATS client's own
//     JetStream publish (with message IDs) and fetch (acknowledged one by one) of the same
//     payloads;
//   - the latency of one entry from the end of its append to the queue to
//     its arrival in the other machine's inbox, against a synced append of
//     the same entry to a local file; the report's range gives the worst.
//
// Usage: nats_relay_bench <uvo-console> [runs].
#include <nats/nats.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "forum/Console.h"
#include "storage/File.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;
using testing::NatsServer;
using testing::RelayMachine;

constexpr int kBurst = 2000;
constexpr int kLatencySamples = 100;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string Text(int number) { return "message number " + std::to_string(number); }

// True once the inbox ends with the whole entry of `text`.
bool Arrived(const RelayMachine& machine, const std::string& text) {
    std::string tail = text + "\r\n";
    std::FILE* inbox = std::fopen((machine.Folder() + "/Agorant").c_str(), "rb");
    if (!inbox) return false;
    std::string bytes(tail.size(), '\0');
    bool arrived = std::fseek(inbox, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
                   std::fread(bytes.data(), 1, bytes.size(), inbox) == bytes.size() &&
                   bytes == tail;
    std::fclose(inbox);
    return arrived;
}

// The burst is written beside the queue and then renamed into its place,
// so that the time runs from the moment the relay can see it whole to the
// arrival of its last entry (order is kept, so all have arrived then).
double RelayRate(RelayMachine& from, RelayMachine& to, int& sent) {
    std::string burst = from.WorkDir() + "/UVOC/burst";
    for (int i = 0; i < kBurst; ++i) AppendEntry(burst, NewThreadLine("Agorant", Text(sent++)));
    auto start = Clock::now();
    std::filesystem::rename(burst, from.Queue());
    std::string last = "MSG; " + Text(sent - 1);
    while (!Arrived(to, last)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return kBurst / Seconds(Clock::now() - start);
}

// The client's own JetStream publish and fetch of kBurst payloads.
double ClientRate(const std::string& url, int run) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsSubscription* subscription = nullptr;
    natsConnection_ConnectTo(&connection, url.c_str());
    natsConnection_JetStream(&jetStream, connection, nullptr);
    std::string durable = "floor" + std::to_string(run);
    // A stream of its own, on file storage as the relay's, so that the
    // relays do not read and skip the floor's messages while they are timed.
    std::string subject = "bench.floor";
    const char* subjects[] = {subject.c_str()};
    jsStreamConfig stream;
    jsStreamConfig_Init(&stream);
    stream.Name = "BENCH_FLOOR";
    stream.Subjects = subjects;
    stream.SubjectsLen = 1;
    stream.Storage = js_FileStorage;
    js_AddStream(nullptr, jetStream, &stream, nullptr, nullptr);
    js_PullSubscribe(&subscription, jetStream, subject.c_str(), durable.c_str(), nullptr, nullptr,
                     nullptr);
    auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        std::string payload = "MSG; " + Text(i) + "\r\n";
        std::string id = durable + "-" + std::to_string(i);
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MsgId = id.c_str();
        js_Publish(nullptr, jetStream, subject.c_str(), payload.data(),
                   static_cast<int>(payload.size()), &options, nullptr);
    }
    for (int received = 0; received < kBurst;) {
        natsMsgList batch{};
        if (natsSubscription_Fetch(&batch, subscription, 100, 5000, nullptr) != NATS_OK) break;
        for (int at = 0; at < batch.Count; ++at) natsMsg_Ack(batch.Msgs[at], nullptr);
        received += batch.Count;
        natsMsgList_Destroy(&batch);
    }
    double rate = kBurst / Seconds(Clock::now() - start);
    natsSubscription_Destroy(subscription);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return rate;
}

std::vector<double> RelayLatencies(RelayMachine& from, RelayMachine& to, int& sent) {
    std::vector<double> latencies;
    for (int i = 0; i < kLatencySamples; ++i) {
        std::string text = Text(sent++);
        from.Send("Agorant", text);
        auto appended = Clock::now();
        while (!Arrived(to, "MSG; " + text))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        latencies.push_back(Seconds(Clock::now() - appended) * 1000);
    }
    return latencies;
}

std::vector<double> AppendLatencies(const std::string& file) {
    std::vector<double> latencies;
    for (int i = 0; i < kLatencySamples; ++i) {
        auto start = Clock::now();
        AppendEntry(file, "MSG; " + Text(i));
        latencies.push_back(Seconds(Clock::now() - start) * 1000);
    }
    return latencies;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    if (argc < 2) {
        std::fprintf(stderr, "usage: nats_relay_bench <uvo-console> [runs]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    NatsServer server;
    RelayMachine alpha(argv[1], "alpha");
    RelayMachine beta(argv[1], "beta");
    testing::WriteBytes(beta.Folder() + "/Agorant", "");
    alpha.StartConnected(server.Url());
    beta.StartConnected(server.Url());
    int sent = 0;
    std::vector<double> relay, client;
    for (int run = 0; run < runs; ++run) {
        relay.push_back(RelayRate(alpha, beta, sent));
        client.push_back(ClientRate(server.Url(), run));
    }
    bench::PrintFigure("entries a second, one machine's queue to another's inbox", "entries/s",
                       relay, "JetStream publish + fetch of the same payloads", client);
    std::vector<double> latencies = RelayLatencies(alpha, beta, sent);
    bench::PrintFigure("latency, one machine's queue to another's inbox (max = worst)", "ms",
                       latencies, "synced append of the same entry",
                       AppendLatencies(alpha.WorkDir() + "/floor"));
    return 0;
}
