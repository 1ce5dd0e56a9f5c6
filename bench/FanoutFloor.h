// The floor of a fan-out: the least that delivering a burst to N machines
// costs through the same server and disk. One process with N durable pull
// consumers of the client library, each on a connection and a thread of
// its own, fetching the burst (published asynchronously from the same
// process) in as few fetches as the server lets it, appending each batch to
// a file of its own in one write and one fsync, then acknowledging the
// batch with one acknowledgement of its last message.
#pragma once

#include <nats/nats.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/Processes.h"
#include "forum/ConsoleTexts.h"
#include "storage/File.h"
#include "tests/Must.h"

namespace forumwright::bench {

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

// One consumer of the floor: fetches what is left of the burst, appends
// each batch to its file in one write and one fsync, acknowledges the
// batch. A fetch asks for exactly what is left, so that it ends the moment
// the last message is there rather than when its request expires; the
// request waits a minute, longer than a thousand consumers on two cores
// take.
inline void FloorConsumer(natsSubscription* subscription, const std::string& file, int burst) {
    constexpr std::int64_t kFetchWaitMs = 60000;
    for (int received = 0; received < burst;) {
        natsMsgList batch{};
        if (natsSubscription_Fetch(&batch, subscription, burst - received, kFetchWaitMs, nullptr) !=
            NATS_OK) {
            std::fprintf(stderr, "the floor's fetch failed after %d of %d messages\n", received,
                         burst);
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
        natsMsg_Ack(batch.Msgs[batch.Count - 1], nullptr);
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
    // One acknowledgement acknowledges the batch up to it.
    jsSubOptions acknowledgeAll;
    jsSubOptions_Init(&acknowledgeAll);
    acknowledgeAll.Config.AckPolicy = js_AckAll;
    std::vector<natsSubscription*> subscriptions(count, nullptr);
    for (std::size_t at = 0; at < count; ++at) {
        std::string durable = "fan" + std::to_string(at);
        js_PullSubscribe(&subscriptions[at], contexts[at + 1], "bench.fanout", durable.c_str(),
                         nullptr, &acknowledgeAll, nullptr);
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
