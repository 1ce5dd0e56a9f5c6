// The server logins (docs/server/forum-logins.conf, as uvo-console
// --make-logins makes them) on a real nats-server: a machine's login serves
// its relay end to end and can do nothing else to the forum; the
// administrator's makes the stream.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
#include "tests/MachineClient.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::kAdministrator;
using testing::MachineClient;
using testing::NatsServer;
using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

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

// A relay whose login may not create the missing stream and bucket says
// what to ask for in one line and ends with its own code; the
// administrator's login makes both, a machine's may not.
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
                  "the bucket UVO_MACHINES of machine names is missing and this login may not "
                  "create it; ask "
                  "the administrator to run uvo-console --create-stream --server " +
                  server_.Url() + " --replicas 1 with the administrator's login"})
        << office1.Log();

    EXPECT_EQ(CreateStream(Machine("office-2")), kExitNoStream);
    EXPECT_NE(ReadBytes(files_ / "create.log")
                  .find("uvo-console: this login may not create the stream UVO_FORUMS: use the "
                        "administrator's login\n"),
              std::string::npos);
    EXPECT_EQ(CreateStream(Credentials("admin", kAdministrator)), kExitDone);
    EXPECT_NE(ReadBytes(files_ / "create.log")
                  .find("the stream UVO_FORUMS and the bucket UVO_MACHINES are ready"),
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

    MachineClient office(server_.Url(), "office-1");
    ASSERT_TRUE(office.Connected());
    EXPECT_EQ(office.Try("$JS.API.STREAM.INFO.UVO_FORUMS"), "answered");
    // The running relay answers under its name: it holds it.
    EXPECT_EQ(office.Try("uvo.machine.office-1"), "answered");
    Refusal refusals[] = {
        {"delete the stream", "$JS.API.STREAM.DELETE.UVO_FORUMS"},
        {"purge the stream", "$JS.API.STREAM.PURGE.UVO_FORUMS"},
        {"change the stream", "$JS.API.STREAM.UPDATE.UVO_FORUMS"},
        {"fetch from another machine's consumer",
         "$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS.office-2~0"},
        {"delete another machine's consumer", "$JS.API.CONSUMER.DELETE.UVO_FORUMS.office-2~0"},
        {"make another machine's consumer", "$JS.API.CONSUMER.CREATE.UVO_FORUMS.office-2~1"},
        {"delete another machine's earlier consumer",
         "$JS.API.CONSUMER.DELETE.UVO_FORUMS.office-2"},
        {"fetch from another machine's earlier consumer",
         "$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS.office-2"},
        {"make a durable consumer", "$JS.API.CONSUMER.DURABLE.CREATE.UVO_FORUMS.office-1"},
        {"make a consumer under a name past its own",
         "$JS.API.CONSUMER.CREATE.UVO_FORUMS.office-1~8"},
        {"make a consumer under its machine's bare name",
         "$JS.API.CONSUMER.CREATE.UVO_FORUMS.office-1"},
        {"acknowledge for its own earlier consumer", "$JS.ACK.UVO_FORUMS.office-1.1.1.1.1.0"},
        {"delete a message of the stream", "$JS.API.STREAM.MSG.DELETE.UVO_FORUMS"},
        {"take another machine's name", "$KV.UVO_MACHINES.office-2"},
        {"ask for another machine's name", "uvo.machine.office-2"},
        {"make the bucket, with subjects of its choosing", "$JS.API.STREAM.CREATE.KV_UVO_MACHINES"},
        {"change the bucket", "$JS.API.STREAM.UPDATE.KV_UVO_MACHINES"},
        {"read another machine's key",
         "$JS.API.DIRECT.GET.KV_UVO_MACHINES.$KV.UVO_MACHINES.office-2"},
        {"acknowledge for another machine", "$JS.ACK.UVO_FORUMS.office-2.1.1.1.1.0"},
        {"make a consumer without a name", "$JS.API.CONSUMER.CREATE.UVO_FORUMS"},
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

// The bucket of machine names takes no roll-up, with which one message
// under a machine's own key would erase every other key: the administrator
// makes it so, and takes roll-ups away from a bucket that an earlier relay
// made with them.
TEST_F(NatsServerLoginsTest, NoMachineErasesTheOtherMachinesKeys) {
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    natsOptions_SetURL(options, server_.Url().c_str());
    natsOptions_SetUserInfo(options, "forum-admin", "example-admin-secret");
    natsConnection* administrator = nullptr;
    ASSERT_EQ(natsConnection_Connect(&administrator, options), NATS_OK);
    jsCtx* jetStream = nullptr;
    natsConnection_JetStream(&jetStream, administrator, nullptr);
    kvConfig earlier;
    kvConfig_Init(&earlier);
    earlier.Bucket = "UVO_MACHINES";
    earlier.History = 1;
    kvStore* store = nullptr;
    ASSERT_EQ(js_CreateKeyValue(&store, jetStream, &earlier), NATS_OK);
    kvStore_Destroy(store);
    ASSERT_EQ(CreateStream(Credentials("admin", kAdministrator)), kExitDone);
    jsStreamInfo* info = nullptr;
    ASSERT_EQ(js_GetStreamInfo(&info, jetStream, "KV_UVO_MACHINES", nullptr, nullptr), NATS_OK);
    EXPECT_FALSE(info->Config->AllowRollup);
    jsStreamInfo_Destroy(info);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(administrator);
    natsOptions_Destroy(options);

    RelayMachine office2(UVO_CONSOLE, "office-2");
    StartFollowing(office2);
    MachineClient office(server_.Url(), "office-1");
    // Its own key, and a forum's subject (the forums' stream takes none).
    for (const char* subject : {"$KV.UVO_MACHINES.office-1", "uvo.forum.41474F52414E54"}) {
        natsMsg* rollUp = nullptr;
        natsMsg_Create(&rollUp, subject, nullptr, "x", 1);
        natsMsgHeader_Set(rollUp, JSMsgRollup, JSMsgRollupAll);
        jsErrCode code{};
        EXPECT_EQ(js_PublishMsg(nullptr, office.JetStream(), rollUp, nullptr, &code), NATS_ERR)
            << subject;
        EXPECT_EQ(code, JSStreamRollupFailedErr) << subject;
        natsMsg_Destroy(rollUp);
    }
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
