// Times the relay across machines on one nats-server on loopback and prints
// the lines of bench.sh's report, each figure beside a floor measured in the
// same run on the same payloads:
//   - entries a second from one machine's queue to another machine's inbox
//     (a burst of kBurst entries that appears in the queue at once), against
//     the NATS client's fastest publish and fetch of them: asynchronous
//     publishes with message IDs, one wait for all confirmations, then
//     fetches of 100, each message acknowledged;
//   - the latency of one entry from the end of its append to the queue to
//     its arrival in the other machine's inbox (median and 99th percentile
//     of each run of kLatencySamples), against the client's publish of one
//     message to a fetch already waiting for it, plus a synced append of it
//     to a local file.
//
// Usage: nats_relay_bench <uvo-console> [runs].
#include <nats/nats.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "forum/ConsoleTexts.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "storage/OpenFile.h"
#include "tests/Must.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;
using testing::NatsServer;
using testing::RelayMachine;

constexpr int kBurst = 10000;
constexpr int kLatencySamples = 100;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
double Milliseconds(Clock::duration duration) { return Seconds(duration) * 1000; }

std::string Text(int number) { return "message number " + std::to_string(number); }

// A folder watched with inotify, so that waiting for a file to change
// takes no CPU from the relays being timed.
class Watch {
  public:
    Watch(const std::string& folder, std::uint32_t events) : changes_(::inotify_init1(IN_CLOEXEC)) {
        ::inotify_add_watch(changes_.Get(), folder.c_str(), events);
    }

    void WaitUntil(const std::function<bool()>& done) {
        char events[4096];
        while (!done()) (void)!::read(changes_.Get(), events, sizeof events);
    }

  private:
    OpenFile changes_;
};

// True when the file at `path` ends with the whole entry of `text`.
bool EndsWithEntry(const std::string& path, const std::string& text) {
    std::string tail = text + "\r\n";
    std::FILE* inbox = std::fopen(path.c_str(), "rb");
    if (!inbox) return false;
    std::string bytes(tail.size(), '\0');
    bool ends = std::fseek(inbox, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
                std::fread(bytes.data(), 1, bytes.size(), inbox) == bytes.size() && bytes == tail;
    std::fclose(inbox);
    return ends;
}

// True when the relay of `machine` has nothing left to publish: no queue,
// and no spool, since it removes each once the server confirmed all of it.
bool Published(const RelayMachine& machine) {
    if (std::filesystem::exists(machine.Queue())) return false;
    for (const auto& file : std::filesystem::directory_iterator(machine.WorkDir() + "/UVOC")) {
        if (SpoolSerial(file.path().filename().string())) return false;
    }
    return true;
}

// One burst's rates: every entry confirmed by the server, and every entry
// in the other machine's inbox.
struct Burst {
    double published;
    double arrived;
};

// The burst is written outside the queue's folder, whose every change wakes
// the relay, and then renamed into the queue's place, so that the time runs from the moment the
// relay can see it whole to the arrival of its last entry (order is kept, so all have arrived
// then).
Burst RelayRate(RelayMachine& from, RelayMachine& to, int& sent) {
    Watch spools(from.WorkDir() + "/UVOC", IN_DELETE);
    Watch inbox(to.Folder(), IN_MODIFY | IN_CREATE);
    std::string burst = from.WorkDir() + "/burst";
    for (int i = 0; i < kBurst; ++i)
        testing::Must(AppendEntry(burst, NewThreadLine("Agorant", Text(sent++))));
    auto start = Clock::now();
    std::filesystem::rename(burst, from.Queue());
    spools.WaitUntil([&] { return Published(from); });
    auto published = Clock::now();
    std::string last = "MSG; " + Text(sent - 1);
    inbox.WaitUntil([&] { return EndsWithEntry(to.Folder() + "/Agorant", last); });
    return {kBurst / Seconds(published - start), kBurst / Seconds(Clock::now() - start)};
}

// The NATS client's fastest way to move the same payloads through a stream
// of its own (file storage, like the relays' one, so that the relays do not
// read and skip the floor's messages while it is timed): every entry
// published without waiting, each with its message ID, then one wait until
// the server confirmed all of them; then fetches of kFetch, each message
// acknowledged.
constexpr int kFetch = 100;

struct Client {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsSubscription* subscription = nullptr;

    Client(const std::string& url, const std::string& durable) {
        natsConnection_ConnectTo(&connection, url.c_str());
        natsConnection_JetStream(&jetStream, connection, nullptr);
        const char* subjects[] = {"bench.floor"};
        jsStreamConfig stream;
        jsStreamConfig_Init(&stream);
        stream.Name = "BENCH_FLOOR";
        stream.Subjects = subjects;
        stream.SubjectsLen = 1;
        stream.Storage = js_FileStorage;
        js_AddStream(nullptr, jetStream, &stream, nullptr, nullptr);
        js_PullSubscribe(&subscription, jetStream, "bench.floor", durable.c_str(), nullptr, nullptr,
                         nullptr);
    }
    ~Client() {
        natsSubscription_Destroy(subscription);
        js_DeleteStream(jetStream, "BENCH_FLOOR", nullptr, nullptr);
        jsCtx_Destroy(jetStream);
        natsConnection_Destroy(connection);
    }
    // Publishes without waiting for the server, or, `alone`, sent at once
    // and waited for: the client's fastest way for one message.
    void Publish(const std::string& id, const std::string& payload, bool alone = false) const {
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MsgId = id.c_str();
        if (alone) {
            js_Publish(nullptr, jetStream, "bench.floor", payload.data(),
                       static_cast<int>(payload.size()), &options, nullptr);
        } else {
            js_PublishAsync(jetStream, "bench.floor", payload.data(),
                            static_cast<int>(payload.size()), &options);
        }
    }
    // Fetches and acknowledges up to `count` messages; gives how many came.
    int Fetch(int count, std::int64_t waitMs) const {
        natsMsgList batch{};
        if (natsSubscription_Fetch(&batch, subscription, count, waitMs, nullptr) != NATS_OK) {
            return 0;
        }
        for (int at = 0; at < batch.Count; ++at) natsMsg_Ack(batch.Msgs[at], nullptr);
        int fetched = batch.Count;
        natsMsgList_Destroy(&batch);
        return fetched;
    }
};

double ClientRate(const std::string& url, int run, std::vector<double>& publishing,
                  std::vector<double>& fetching) {
    std::string durable = "floor" + std::to_string(run);
    Client client(url, durable);
    auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        client.Publish(durable + "-" + std::to_string(i), "MSG; " + Text(i) + "\r\n");
    }
    js_PublishAsyncComplete(client.jetStream, nullptr);
    auto published = Clock::now();
    for (int received = 0, got = 1; received < kBurst && got > 0; received += got) {
        got = client.Fetch(kFetch, 5000);
    }
    auto fetched = Clock::now();
    publishing.push_back(kBurst / Seconds(published - start));
    fetching.push_back(kBurst / Seconds(fetched - published));
    return kBurst / Seconds(fetched - start);
}

// One run of latencies, in milliseconds.
std::vector<double> RelayLatencies(RelayMachine& from, RelayMachine& to, int& sent) {
    Watch inbox(to.Folder(), IN_MODIFY | IN_CREATE);
    std::vector<double> latencies;
    for (int i = 0; i < kLatencySamples; ++i) {
        std::string text = Text(sent++);
        // The same pause as the floor's before each message: a send comes
        // to relays done with the last one, not in the middle of its marks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        from.Send("Agorant", text);
        auto appended = Clock::now();
        inbox.WaitUntil([&] { return EndsWithEntry(to.Folder() + "/Agorant", "MSG; " + text); });
        latencies.push_back(Milliseconds(Clock::now() - appended));
    }
    return latencies;
}

// The client's publish of one message to a fetch that waits for it on
// another thread, the message then appended (synced) to `file`.
std::vector<double> ClientLatencies(const std::string& url, const std::string& file, int run) {
    std::string durable = "latency" + std::to_string(run);
    Client client(url, durable);
    std::vector<double> latencies;
    for (int i = 0; i < kLatencySamples; ++i) {
        Clock::time_point arrived;
        std::jthread fetcher([&] {
            natsMsgList batch{};
            if (natsSubscription_Fetch(&batch, client.subscription, 1, 5000, nullptr) != NATS_OK) {
                return;
            }
            natsMsg_Ack(batch.Msgs[0], nullptr);
            testing::Must(AppendEntry(file, std::string(natsMsg_GetData(batch.Msgs[0]),
                                                        natsMsg_GetDataLength(batch.Msgs[0]))));
            arrived = Clock::now();
            natsMsgList_Destroy(&batch);
        });
        // Time for the fetch's request to reach the server and wait there,
        // as the relay's pull request waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto start = Clock::now();
        client.Publish(durable + "-" + std::to_string(i), "MSG; " + Text(i), true);
        fetcher.join();
        latencies.push_back(Milliseconds(arrived - start));
    }
    return latencies;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    using bench::Percentile;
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
    std::vector<double> relay, relayPublishing, client, publishing, fetching;
    for (int run = 0; run < runs; ++run) {
        Burst burst = RelayRate(alpha, beta, sent);
        relay.push_back(burst.arrived);
        relayPublishing.push_back(burst.published);
        client.push_back(ClientRate(server.Url(), run, publishing, fetching));
    }
    std::string burst = std::to_string(kBurst);
    bench::PrintFigure(
        "entries a second, one machine's queue to another's inbox, bursts of " + burst, "entries/s",
        relay, "client: asynchronous publish with IDs, then fetch of 100 + acks", client);
    bench::PrintFigure("entries a second, one machine's queue into the stream, bursts of " + burst,
                       "entries/s", relayPublishing, "client: asynchronous publish with IDs alone",
                       publishing);
    std::fprintf(stderr, "client: fetch of 100 + acks alone, entries/s:");
    for (double rate : fetching) std::fprintf(stderr, " %.0f", rate);
    std::fprintf(stderr, "\n");
    std::vector<double> medians, tails, floorMedians, floorTails;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> latencies = RelayLatencies(alpha, beta, sent);
        std::vector<double> floor = ClientLatencies(server.Url(), alpha.WorkDir() + "/floor", run);
        medians.push_back(Percentile(latencies, 0.5));
        tails.push_back(Percentile(latencies, 0.99));
        floorMedians.push_back(Percentile(floor, 0.5));
        floorTails.push_back(Percentile(floor, 0.99));
    }
    std::string samples = std::to_string(kLatencySamples);
    bench::PrintFigure("latency, one machine's queue to another's inbox, median of " + samples,
                       "ms", medians, "client: publish to a waiting fetch + synced append, median",
                       floorMedians);
    bench::PrintFigure("latency, 99th percentile of " + samples, "ms", tails,
                       "the same floor, median", floorMedians);
    bench::PrintFigure("latency, 99th percentile of " + samples, "ms", tails,
                       "the same floor, 99th percentile", floorTails);
    return 0;
}
