// The inbound side across machines killed at every file-system call of a
// batch: the inbox writes, the record of what is being written, the done
// mark. A relay started again delivers every message into every inbox
// once, also where the program dropped entries in between. A real
// nats-server on loopback; every NATS call runs in a child of its own, so
// that this process, which forks them, never starts the client library.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/ChildProcess.h"
#include "tests/NatsServer.h"
#include "tests/faults/CrashSteps.h"
#include "tests/faults/NatsFaults.h"

namespace forumwright {
namespace {

using Texts = std::vector<std::string>;

// Runs `body` in a child and gives what it reports.
std::string InChild(const std::function<std::string()>& body) {
    testing::ChildOutcome outcome = testing::RunInChild(body, std::chrono::seconds(120));
    return outcome.message;
}

TEST(NatsCrashStepsTest, AKilledInboundSideDeliversEveryMessageOnceToEveryInbox) {
    testing::NatsServer server;
    testing::FaultFolders strays;
    testing::InboundFolders folders;
    const Texts sent = {"MSG; one", "MSG; two", "MSG; three"};
    Texts expected;
    for (const std::string& text : sent) expected.push_back(text + "\r\n");
    for (bool dropped : {false, true}) {
        // What the program consumed from each inbox between the kill and
        // the restart.
        Texts consumed[2];
        std::string name = dropped
                               ? "a batch killed, the program dropping an entry before the restart"
                               : "a batch killed, then started again";
        long calls = testing::KillAtEveryStep(
            {name.c_str(),
             [&] {
                 folders.Clear();
                 consumed[0].clear();
                 consumed[1].clear();
                 std::string wrong =
                     InChild([&] { return testing::PublishAfresh(server.Url(), sent); });
                 ASSERT_EQ(wrong, "");
             },
             [&] {
                 std::string wrong = testing::RunInbound(server.Url(), folders, sent.size(), 5);
                 if (!wrong.empty()) throw std::runtime_error(wrong);
             },
             [&](bool) {
                 if (dropped) {
                     const testing::TempFolder* both[] = {&folders.first, &folders.second};
                     for (int at = 0; at < 2; ++at) {
                         std::string inbox = *both[at] / "Agorant";
                         FirstEntry entry = ReadFirstEntry(inbox);
                         if (entry.length > 0 &&
                             DropFirstEntry(inbox, entry, folders.work.Path()) ==
                                 DropResult::Dropped) {
                             consumed[at].push_back(entry.text);
                         }
                     }
                 }
                 EXPECT_EQ(InChild([&] {
                               return testing::RunInbound(server.Url(), folders,
                                                          sent.size() - consumed[0].size(), 20);
                           }),
                           "");
             },
             [&] {
                 std::string wrong;
                 const testing::TempFolder* both[] = {&folders.first, &folders.second};
                 for (int at = 0; at < 2; ++at) {
                     Texts all = consumed[at];
                     for (const std::string& text : folders.Inbox(*both[at])) all.push_back(text);
                     if (all != expected) {
                         wrong += both[at]->Path() + " got:";
                         for (const std::string& text : all) wrong += " [" + text + "]";
                         wrong += "\n";
                     }
                 }
                 return wrong;
             }},
            strays);
        std::cout << name << ": killed at each of its " << calls << " calls\n";
    }
}

}  // namespace
}  // namespace forumwright
