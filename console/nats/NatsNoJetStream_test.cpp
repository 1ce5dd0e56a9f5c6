// A server without JetStream (Debian's nats-server as installed): the relay
// says so in one line, with what to do, and waits; once the server has
// JetStream it goes on by itself. --create-stream says the same and ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "console/ExitCodes.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::Count;
using testing::NatsServer;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

constexpr char kNoJetStreamLine[] =
    " has no JetStream: turn it on in the server's configuration, a jetstream block as the "
    "administrator's guide shows";

// The server of `server`'s folder restarted with its configuration less the
// jetstream block, or with it again.
class NatsNoJetStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        withJetStream_ = ReadBytes(Config());
        std::string without = withJetStream_;
        std::size_t block = without.find("jetstream {");
        ASSERT_NE(block, std::string::npos) << without;
        without.erase(block, without.find('\n', block) - block);
        Restart(without);
    }
    std::string Config() const { return server_.Folder() + "/server.conf"; }
    void Restart(const std::string& config) {
        server_.Stop();
        WriteBytes(Config(), config);
        server_.Start();
    }

    NatsServer server_;
    std::string withJetStream_;
};

TEST_F(NatsNoJetStreamTest, TheRelayNamesItOnceAndGoesOnOnceTheServerHasIt) {
    RelayMachine machine(UVO_CONSOLE, "alpha");
    WriteBytes(machine.Folder() + "/Agorant", "");
    machine.Start(server_.Url());
    machine.Send("Agorant", "sent before the server had JetStream");
    std::string line = "uvo-console: the server at " + server_.Url() + kNoJetStreamLine +
                       "; trying again until it answers (every 10 s at most)\n";
    ASSERT_TRUE(WaitUntil([&] { return machine.Log().find(line) != std::string::npos; }))
        << machine.Log();
    EXPECT_EQ(machine.Log().find("No responders"), std::string::npos) << machine.Log();
    EXPECT_TRUE(machine.Running());

    Restart(withJetStream_);
    EXPECT_TRUE(WaitUntil([&] { return machine.Inbox("Agorant").size() == 1; })) << machine.Log();
    EXPECT_EQ(Count(machine.Log(), kNoJetStreamLine), 1u) << machine.Log();
    EXPECT_EQ(machine.Stop(), kExitDone);
}

TEST_F(NatsNoJetStreamTest, CreateStreamNamesItAndEnds) {
    TempFolder files;
    std::string command = std::string(UVO_CONSOLE) + " --create-stream --server " + server_.Url() +
                          " 2>" + (files / "create.log");
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitServerRefused);
    std::string said = ReadBytes(files / "create.log");
    EXPECT_NE(said.find("uvo-console: cannot look up the stream UVO_FORUMS: the server" +
                        std::string(kNoJetStreamLine) + "\n"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace forumwright
