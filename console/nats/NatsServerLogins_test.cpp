// The README's server logins (docs/server/forum-logins.conf) on a real
// nats-server: a machine's login serves its relay end to end and can do
// nothing else to the forum; the administrator's makes the stream.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::NatsServer;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

constexpr char kAdministrator[] = "forum-admin\nexample-admin-secret\n";

class NatsServerLoginsTest : public ::testing::Test {
  protected:
    // A credentials file, as the README says to make one.
    std::string Credentials(const std::string& name, const std::string& text) {
        std::string path = files_ / name;
        WriteBytes(path, text);
        ::chmod(path.c_str(), 0600);
        return path;
    }
    std::string Machine(const std::string& name) {
        return Credentials(name, name + "\nexample-" + name + "-secret\n");
    }
    // Starts `machine`'s relay with its own login, following Agorant.
    void StartFollowing(RelayMachine& machine) {
        machine.StartConnected(server_.Url(),
                               {"--credentials", Machine(machine.Name()), "--forum", "Agorant"});
    }

    // "uvo-console --create-stream" with the administrator's login; gives
    // its exit code and leaves what it said in Log().
    int CreateStream(const std::string& credentials) {
        std::string command = std::string(UVO_CONSOLE) + " --create-stream --server " +
                              server_.Url() + " --credentials " + credentials + " 2>" +
                              (files_ / "create.log");
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempFolder files_;
    NatsServer server_{ReadBytes(FORUM_LOGINS)};
};

// A relay whose login may not create the missing stream says what to ask
// for in one line and ends with its own code; the administrator's login
// makes the stream, a machine's may not.
TEST_F(NatsServerLoginsTest, AMissingStreamIsTheAdministratorsToMake) {
    RelayMachine office1(UVO_CONSOLE, "office-1");
    office1.Start(server_.Url(), {"--credentials", Machine("office-1")});
    EXPECT_EQ(office1.Wait(std::chrono::seconds(30)), kExitNoStream);
    // One line says why, between the start and stop lines.
    std::vector<std::string> said;
    std::istringstream log(office1.Log());
    for (std::string line; std::getline(log, line);) {
        std::string text = line.substr(line.find("uvo-console: ") + 13);
        if (!text.starts_with("started") && !text.starts_with("stopped")) said.push_back(text);
    }
    EXPECT_EQ(said,
              std::vector<std::string>{
                  "the stream UVO_FORUMS is missing and this login may not create it; ask "
                  "the administrator to run uvo-console --create-stream --server " +
                  server_.Url() + " --replicas 1 with the administrator's login"})
        << office1.Log();

    EXPECT_EQ(CreateStream(Machine("office-2")), kExitNoStream);
    EXPECT_NE(ReadBytes(files_ / "create.log")
                  .find("uvo-console: this login may not create the stream UVO_FORUMS: use the "
                        "administrator's login\n"),
              std::string::npos);
    EXPECT_EQ(CreateStream(Credentials("admin", kAdministrator)), kExitDone);
    EXPECT_NE(ReadBytes(files_ / "create.log").find("the stream UVO_FORUMS is ready"),
              std::string::npos);
    office1.StartConnected(server_.Url(), {"--credentials", Machine("office-1")});
    EXPECT_EQ(office1.Stop(), kExitDone);
}

// What a machine's own login is refused, tried straight through the client
// library as office-1, while both relays serve.
struct Refusal {
    std::string name;
    std::string subject;  // the JetStream API request
};

class AsMachine {
  public:
    AsMachine(const std::string& url, const std::string& user) {
        natsOptions_Create(&options_);
        natsOptions_SetURL(options_, url.c_str());
        std::string password = "example-" + user + "-secret";
        natsOptions_SetUserInfo(options_, user.c_str(), password.c_str());
        natsConnection_Connect(&connection_, options_);
    }
    ~AsMachine() {
        natsConnection_Destroy(connection_);
        natsOptions_Destroy(options_);
    }
    bool Connected() const { return connection_ != nullptr; }
    // Sends the request; gives the server's error for it, or "answered".
    std::string Try(const std::string& subject) {
        natsMsg* reply = nullptr;
        natsStatus status =
            natsConnection_RequestString(&reply, connection_, subject.c_str(), "{}", 2000);
        natsMsg_Destroy(reply);
        if (status == NATS_OK) return "answered";
        const char* text = nullptr;
        natsConnection_GetLastError(connection_, &text);
        return text ? text : "";
    }

  private:
    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
};

TEST_F(NatsServerLoginsTest, AMachinesLoginServesItsRelayAndCannotHarmTheForum) {
    ASSERT_EQ(CreateStream(Credentials("admin", kAdministrator)), kExitDone);
    RelayMachine office1(UVO_CONSOLE, "office-1");
    RelayMachine office2(UVO_CONSOLE, "office-2");
    StartFollowing(office1);
    StartFollowing(office2);
    office1.Send("Agorant", "from office-1");
    office2.Send("Agorant", "from office-2");
    for (RelayMachine* machine : {&office1, &office2}) {
        EXPECT_TRUE(WaitUntil([&] { return machine->Inbox("Agorant").size() == 2; }))
            << machine->Name() << machine->Log();
    }

    AsMachine office(server_.Url(), "office-1");
    ASSERT_TRUE(office.Connected());
    EXPECT_EQ(office.Try("$JS.API.STREAM.INFO.UVO_FORUMS"), "answered");
    // The running relay answers under its name: it holds it.
    EXPECT_EQ(office.Try("uvo.machine.office-1"), "answered");
    Refusal refusals[] = {
        {"delete the stream", "$JS.API.STREAM.DELETE.UVO_FORUMS"},
        {"purge the stream", "$JS.API.STREAM.PURGE.UVO_FORUMS"},
        {"change the stream", "$JS.API.STREAM.UPDATE.UVO_FORUMS"},
        {"fetch from another machine's consumer", "$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS.office-2"},
        {"delete another machine's consumer", "$JS.API.CONSUMER.DELETE.UVO_FORUMS.office-2"},
        {"delete a message of the stream", "$JS.API.STREAM.MSG.DELETE.UVO_FORUMS"},
        {"take another machine's name", "$KV.UVO_MACHINES.office-2"},
        {"ask for another machine's name", "uvo.machine.office-2"},
    };
    for (const Refusal& refusal : refusals) {
        EXPECT_EQ(office.Try(refusal.subject),
                  "Permissions Violation for Publish to \"" + refusal.subject + "\"")
            << refusal.name;
    }

    // Nothing was lost: office-2 still receives on its own consumer.
    office1.Send("Agorant", "after the refusals");
    EXPECT_TRUE(WaitUntil([&] { return office2.Inbox("Agorant").size() == 3; })) << office2.Log();
    EXPECT_EQ(office1.Stop(), kExitDone);
    EXPECT_EQ(office2.Stop(), kExitDone);
}

// A machine's login reads a forum's history: the stream's information and
// its messages one by one are all it asks for.
TEST_F(NatsServerLoginsTest, AMachinesLoginReadsAForumsHistory) {
    ASSERT_EQ(CreateStream(Credentials("admin", kAdministrator)), kExitDone);
    RelayMachine office1(UVO_CONSOLE, "office-1");
    RelayMachine office2(UVO_CONSOLE, "office-2");
    StartFollowing(office1);
    for (const char* text : {"one", "two", "three"}) office1.Send("Agorant", text);
    ASSERT_TRUE(WaitUntil([&] { return office1.Inbox("Agorant").size() == 3; })) << office1.Log();
    StartFollowing(office2);
    EXPECT_TRUE(WaitUntil([&] { return office2.Inbox("Agorant").size() == 3; })) << office2.Log();
    EXPECT_EQ(office2.Inbox("Agorant"), office1.Inbox("Agorant"));
    EXPECT_EQ(office2.Log().find("Permissions Violation"), std::string::npos) << office2.Log();
    EXPECT_EQ(office1.Stop(), kExitDone);
    EXPECT_EQ(office2.Stop(), kExitDone);
}

}  // namespace
}  // namespace forumwright
