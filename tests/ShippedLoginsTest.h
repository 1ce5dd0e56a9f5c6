// A test fixture of the nats tests: a nats-server with the shipped logins
// (docs/server/forum-logins.conf), the stream and the bucket made with the
// administrator's login, and two machines whose relays use their own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "console/StateFile.h"
#include "console/nats/OutboxRecord.h"
#include "storage/Names.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright::testing {

class ShippedLoginsTest : public ::testing::Test {
  protected:
    ShippedLoginsTest() { CreateStream(server_); }
    // The administrator makes the stream and the bucket on `server`.
    void CreateStream(const NatsServer& server) {
        std::string command = std::string(UVO_CONSOLE) + " --create-stream --server " +
                              server.Url() + " --credentials " +
                              Credentials("admin", kAdministrator) + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Credentials(const std::string& name, const std::string& text) {
        std::string path = files_ / name;
        WriteBytes(path, text);
        ::chmod(path.c_str(), 0600);
        return path;
    }
    // Starts the relay of `machine` with its login, following "Agorant".
    void Start(RelayMachine& machine) {
        std::string name = machine.Name();
        machine.StartConnected(
            server_.Url(),
            {"--credentials", Credentials(name, name + "\nexample-" + name + "-secret\n"),
             "--forum", "Agorant"});
    }
    // The outbox record of `machine`, as its relay keeps it.
    OutboxRecord Names(const RelayMachine& machine) {
        std::optional<StateFile> outbox;
        EXPECT_TRUE(StateFile::Open(Outbox(machine), outbox).ok());
        OutboxRecord names;
        EXPECT_TRUE(LoadOutboxRecord(*outbox, machine.WorkDir() + "/UVOC", names).ok());
        return names;
    }
    static std::string Outbox(const RelayMachine& machine) {
        return machine.WorkDir() + "/UVOC/" + OutboxStateName(machine.Name());
    }

    TempFolder files_;
    NatsServer server_{ReadBytes(FORUM_LOGINS)};
    RelayMachine office1_{UVO_CONSOLE, "office-1"};
    RelayMachine office2_{UVO_CONSOLE, "office-2"};
};

}  // namespace forumwright::testing
