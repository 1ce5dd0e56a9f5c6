// The floor of a fan-out: the least that delivering a burst to N machines
// costs through the same server and disk. One process with N durable pull
// consumers of the client library, each on a connection and a thread of
// its own, fetching the burst (published asynchronously from the same
// process) in batches of 256, appending each batch to a file of its own in
// one write and one fsync, then acknowledging it.
#pragma once

#include <nats/nats.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/Processes.h"
#include "forum/ConsoleTexts.h"
#include "storage/File.h"
#include "tests/Must.h"

namespace forumwright::bench {

constexpr int kFloorFetchBatch = 256;

struct Run {
    double seconds = 0;
    double clientCpuMs = 0;  // the relays', or the floor process's
    double serverCpuMs = 0;
};

inline double OwnCpuMs() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One consumer of the floor: fetches the burst, appends each batch to its
// file in one write and one fsync, acknowledges the batch. A fetch that
// times out (a thousand consumers on two cores) is made again, for a
// minute at most.
inline void FloorConsumer(natsSubscription* subscription, const std::string& file, int burst) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int received = 0; received < burst;) {
        natsMsgList batch{};
        if (natsStatus status =
                natsSubscription_Fetch(&batch, subscription, kFloorFetchBatch, 10000, nullptr);
            status != NATS_OK) {
            if (status == NATS_TIMEOUT && std::chrono::steady_clock::now() < giveUp) continue;
            std::fprintf(stderr, "the floor's fetch failed\n");
            return;
        }
        std::string bytes;
        unsigned long stamp = HundredthsSinceMidnight();
        for (int at = 0; at < batch.Count; ++at) {
            bytes += EntryBytes(std::string_view(natsMsg_GetData(batch.Msgs[at]),
                                                 natsMsg_GetDataLength(batch.Msgs[at])),
                                stamp);
        }
        testing::Must(AppendBytes(file, bytes));
        for (int at = 0; at < batch.Count; ++at) natsMsg_Ack(batch.Msgs[at], nullptr);
        received += batch.Count;
        natsMsgList_Destroy(&batch);
    }
}

inline Run FloorBurst(const std::string& url, std::size_t count, int burst, pid_t server,
                      const std::string& folder, int run) {
    std::vector<natsConnection*> connections(count + 1, nullptr);
    std::vector<jsCtx*> contexts(count + 1, nullptr);
    for (std::size_t at = 0; at <= count; ++at) {
        natsConnection_ConnectTo(&connections[at], url.c_str());
        natsConnection_JetStream(&contexts[at], connections[at], nullptr);
    }
    // A stream of its own, on file storage as the relays', made afresh.
    const char* subjects[] = {"bench.fanout"};
    jsStreamConfig stream;
    jsStreamConfig_Init(&stream);
    stream.Name = "BENCH_FANOUT";
    stream.Subjects = subjects;
    stream.SubjectsLen = 1;
    stream.Storage = js_FileStorage;
    js_DeleteStream(contexts[0], stream.Name, nullptr, nullptr);
    js_AddStream(nullptr, contexts[0], &stream, nullptr, nullptr);
    std::vector<natsSubscription*> subscriptions(count, nullptr);
    for (std::size_t at = 0; at < count; ++at) {
        std::string durable = "fan" + std::to_string(at);
        js_PullSubscribe(&subscriptions[at], contexts[at + 1], "bench.fanout", durable.c_str(),
                         nullptr, nullptr, nullptr);
    }
    double ownBefore = OwnCpuMs(), serverBefore = CpuMs(server);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> consumers;
    for (std::size_t at = 0; at < count; ++at) {
        std::string file = folder + "/floor" + std::to_string(run) + "-" + std::to_string(at);
        consumers.emplace_back(FloorConsumer, subscriptions[at], file, burst);
    }
    for (int i = 0; i < burst; ++i) {
        std::string payload = "MSG; " + Text(i) + "\r\n";
        js_PublishAsync(contexts[0], "bench.fanout", payload.data(),
                        static_cast<int>(payload.size()), nullptr);
    }
    js_PublishAsyncComplete(contexts[0], nullptr);
    for (std::thread& consumer : consumers) consumer.join();
    Run result{Seconds(std::chrono::steady_clock::now() - start), OwnCpuMs() - ownBefore,
               CpuMs(server) - serverBefore};
    for (natsSubscription* subscription : subscriptions) natsSubscription_Destroy(subscription);
    js_DeleteStream(contexts[0], stream.Name, nullptr, nullptr);
    for (std::size_t at = 0; at <= count; ++at) {
        jsCtx_Destroy(contexts[at]);
        natsConnection_Destroy(connections[at]);
    }
    return result;
}

}  // namespace forumwright::bench
