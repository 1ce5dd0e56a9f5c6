// The limits that --create-stream gives the stream: the defaults the
// administrator's guide names, or --max-age and --max-size, the oldest
// messages going first; a stream already there keeps its own.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/ExitCodes.h"
#include "console/NatsOptions.h"
#include "tests/NatsServer.h"

namespace forumwright {
namespace {

using testing::NatsServer;

struct Limits {
    std::int64_t maxAge = 0;  // nanoseconds
    std::int64_t maxBytes = 0;
    std::int64_t duplicates = 0;
    jsDiscardPolicy discard = js_DiscardNew;
};

int CreateStream(const NatsServer& server, const std::string& extra) {
    std::string command = std::string(UVO_CONSOLE) + " --create-stream --server " + server.Url() +
                          " " + extra + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Limits LimitsAt(const NatsServer& server) {
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    jsStreamInfo* info = nullptr;
    Limits limits;
    if (natsConnection_ConnectTo(&connection, server.Url().c_str()) == NATS_OK &&
        natsConnection_JetStream(&jetStream, connection, nullptr) == NATS_OK &&
        js_GetStreamInfo(&info, jetStream, "UVO_FORUMS", nullptr, nullptr) == NATS_OK) {
        limits = {info->Config->MaxAge, info->Config->MaxBytes, info->Config->Duplicates,
                  info->Config->Discard};
        jsStreamInfo_Destroy(info);
    }
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    return limits;
}

std::int64_t Days(int days) { return std::chrono::nanoseconds(std::chrono::days(days)).count(); }

TEST(NatsStreamLimitsTest, CreateStreamSetsTheLimits) {
    struct Case {
        const char* name;
        std::string arguments;
        Limits made;
    } cases[] = {
        {"the defaults", "", {Days(90), std::int64_t{1024} << 20, Days(7), js_DiscardOld}},
        {"set",
         "--max-age 30 --max-size 64",
         {Days(30), std::int64_t{64} << 20, Days(7), js_DiscardOld}},
        // The duplicate window fits within a shorter age.
        {"two days", "--max-age 2", {Days(2), std::int64_t{1024} << 20, Days(2), js_DiscardOld}},
    };
    for (const Case& c : cases) {
        NatsServer server;
        ASSERT_EQ(CreateStream(server, c.arguments), kExitDone) << c.name;
        Limits made = LimitsAt(server);
        EXPECT_EQ(made.maxAge, c.made.maxAge) << c.name;
        EXPECT_EQ(made.maxBytes, c.made.maxBytes) << c.name;
        EXPECT_EQ(made.duplicates, c.made.duplicates) << c.name;
        EXPECT_EQ(made.discard, c.made.discard) << c.name;
        // Run again with other limits: the stream there keeps its own.
        ASSERT_EQ(CreateStream(server, "--max-age 5 --max-size 8"), kExitDone) << c.name;
        EXPECT_EQ(LimitsAt(server).maxAge, c.made.maxAge) << c.name;
        EXPECT_EQ(LimitsAt(server).maxBytes, c.made.maxBytes) << c.name;
    }
}

TEST(NatsStreamLimitsTest, LimitsOutOfRangeAreRefused) {
    NatsServer server;
    for (const char* arguments : {"--max-age 0", "--max-size 0", "--max-age x"}) {
        EXPECT_EQ(CreateStream(server, arguments), kExitUsage) << arguments;
    }
}

}  // namespace
}  // namespace forumwright
