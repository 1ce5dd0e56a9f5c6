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
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::Count;
using testing::NatsServer;
using testing::RelayMachine;
using testing::WaitUntil;
using testing::WriteBytes;

// Defaults to js_DiscardNew, which no case expects, so a stream LimitsAt could not read fails the
// discard check rather than passing quietly.
struct Limits {
    std::int64_t maxAge = 0;  // nanoseconds
    std::int64_t maxBytes = 0;
    std::int64_t duplicates = 0;
    jsDiscardPolicy discard = js_DiscardNew;
};

// Runs the console through the shell with its errors discarded; gives its exit code, or -1 when it
// did not exit normally, such as when killed by a signal.
int CreateStream(const NatsServer& server, const std::string& extra) {
    std::string command = std::string(UVO_CONSOLE) + " --create-stream --server " + server.Url() +
                          " " + extra + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the stream named UVO_FORUMS with the connection's default options; when connecting,
// getting JetStream or the lookup fails, the defaults of Limits come back.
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

// Days(7) is 604,800,000,000,000.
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
    // A new server for each case, so each run of --create-stream meets no stream and makes one.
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
        // Different values were asked for (5 days, 8 MiB), so equal limits show the stream was
        // left as it was.
        EXPECT_EQ(LimitsAt(server).maxAge, c.made.maxAge) << c.name;
        EXPECT_EQ(LimitsAt(server).maxBytes, c.made.maxBytes) << c.name;
    }
}

TEST(NatsStreamLimitsTest, LimitsOutOfRangeAreRefused) {
    NatsServer server;
    // Each of these ends with the usage exit code.
    for (const char* arguments : {"--max-age 0", "--max-size 0", "--max-age x"}) {
        EXPECT_EQ(CreateStream(server, arguments), kExitUsage) << arguments;
    }
}

// A machine that returns after the stream's size limit took messages it had
// not read says once which ones it missed, and gets the rest.
TEST(NatsStreamLimitsTest, AMachineThatMissedMessagesSaysWhichOnce) {
    NatsServer server;
    // A stream that keeps at most 1 MiB, the oldest messages going first.
    ASSERT_EQ(CreateStream(server, "--max-size 1"), kExitDone);
    RelayMachine alpha(UVO_CONSOLE, "alpha");
    RelayMachine beta(UVO_CONSOLE, "beta");
    for (RelayMachine* machine : {&alpha, &beta}) {
        WriteBytes(machine->Folder() + "/Agorant", "");
        machine->StartConnected(server.Url());
    }
    // Beta stops before the sending, so it misses what the size limit then removes.
    ASSERT_EQ(beta.Stop(), kExitDone);
    // Twice what the stream keeps.
    constexpr int kSent = 500;
    const std::string filler(4000, 'x');
    for (int n = 0; n < kSent; ++n)
        alpha.Send("Agorant", "message " + std::to_string(n) + " " + filler);
    ASSERT_TRUE(WaitUntil([&] { return alpha.Inbox("Agorant").size() == kSent; },
                          std::chrono::seconds(120)))
        << alpha.Inbox("Agorant").size() << alpha.Log();

    beta.StartConnected(server.Url());
    const std::string missed = "were removed before this machine read them";
    // Beta must say once that messages were removed before it read them.
    ASSERT_TRUE(WaitUntil([&] { return Count(beta.Log(), missed) == 1; })) << beta.Log();
    std::size_t kept = 0;
    ASSERT_TRUE(WaitUntil([&] {
        kept = beta.Inbox("Agorant").size();
        // The line names the removed range from stream message 1 up to just before the first kept
        // one: with 230 kept of 500, "stream messages 1 to 270".
        return kept > 0 && beta.Log().find("stream messages 1 to " + std::to_string(kSent - kept) +
                                           " " + missed) != std::string::npos;
    })) << kept
        << " " << beta.Log();
    EXPECT_LT(kept, static_cast<std::size_t>(kSent));
    // The last message kept is the last one sent, number 499, as the inbox shows it after the
    // "MSG; " prefix.
    EXPECT_TRUE(
        beta.Inbox("Agorant").back().starts_with("MSG; message " + std::to_string(kSent - 1) + " "))
        << beta.Inbox("Agorant").back().substr(0, 40);
    EXPECT_EQ(beta.Stop(), kExitDone);
    // Still one line after the stop, so the missed range was said once only and not repeated while
    // beta read on.
    EXPECT_EQ(Count(beta.Log(), missed), 1u) << beta.Log();
}

}  // namespace
}  // namespace forumwright
