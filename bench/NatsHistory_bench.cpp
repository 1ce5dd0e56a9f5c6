// What a folder's history costs the relay: finding the last 100 messages of
// one forum among a hundred (one message in a hundred of a stream of
// 20,000, then a burst of it) and getting them, beside the floor, getting
// the same 100 messages by their sequences alone, which any history of
// them needs. Timed in milliseconds, and counted in requests on the
// server's monitoring port, on one server on loopback.
#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "console/nats/NatsHistory.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "tests/NatsServer.h"

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStored = 20000;
constexpr std::size_t kHistory = 100;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gets each of `sequences` from the stream.
void GetEach(jsCtx* jetStream, const std::vector<std::uint64_t>& sequences) {
    for (std::uint64_t sequence : sequences) {
        natsMsg* message = nullptr;
        if (js_GetMsg(&message, jetStream, std::string(kStreamName).c_str(), sequence, nullptr,
                      nullptr) != NATS_OK) {
            std::fprintf(stderr, "cannot get stream message %llu\n",
                         static_cast<unsigned long long>(sequence));
            std::exit(1);
        }
        natsMsg_Destroy(message);
    }
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    int monitor = testing::FreeLoopbackPort();
    testing::NatsServer server("http: 127.0.0.1:" + std::to_string(monitor));
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsConnection_ConnectTo(&connection, server.Url().c_str());
    natsConnection_JetStream(&jetStream, connection, nullptr);
    if (Result<std::int64_t> stream = EnsureStream(jetStream, 1); !stream.ok()) {
        std::fprintf(stderr, "%s\n", stream.status().cause().c_str());
        return 1;
    }
    // Forum 0 is one message in a hundred, then the last 50 of the stream
    // at once: the windows that hold its last 100 are uneven.
    jsPubOptions publish;
    jsPubOptions_Init(&publish);
    for (int at = 0; at < kStored; ++at) {
        int forum = at >= kStored - 50 ? 0 : at % 100;
        std::string subject = ForumSubject("forum" + std::to_string(forum));
        js_PublishAsync(jetStream, subject.c_str(), "MSG; x", 6, &publish);
    }
    js_PublishAsyncComplete(jetStream, nullptr);
    std::string forum = ForumSubject("forum0");
    std::vector<double> history, floor;
    for (int run = 0; run < runs; ++run) {
        std::uint64_t before = testing::ReceivedMessages(monitor);
        auto start = Clock::now();
        std::optional<std::vector<std::uint64_t>> last =
            LastOfSubject(connection, jetStream, forum, kStored, kHistory);
        if (!last || last->size() != kHistory) {
            std::fprintf(stderr, "the history was not found\n");
            return 1;
        }
        GetEach(jetStream, *last);
        history.push_back(MillisecondsSince(start));
        std::uint64_t requests = testing::ReceivedMessages(monitor) - before;
        before = testing::ReceivedMessages(monitor);
        start = Clock::now();
        GetEach(jetStream, *last);
        floor.push_back(MillisecondsSince(start));
        std::fprintf(stderr, "run %d: history %.1f ms (%llu requests), floor %.1f ms (%llu)\n",
                     run + 1, history.back(), static_cast<unsigned long long>(requests),
                     floor.back(),
                     static_cast<unsigned long long>(testing::ReceivedMessages(monitor) - before));
    }
    bench::PrintFigure("a history of 100 found and got among 20,000 messages of 100 forums", "ms",
                       history, "the same 100 messages got by their sequences", floor);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return 0;
}
