// The outbound side across machines under faults: its publishing killed at
// every file-system call (taking the queue, reading the spool, marking an
// entry done, removing the used-up spool, drawing the outbox's epoch and key), and
// every such call failed in turn. A fresh run then publishes the rest: the
// stream holds every entry of the queue once, in the queue's order, so an
// entry published again after a kill (under the same message ID) is stored
// once, and nothing is lost.
//
// A real nats-server on loopback. The NATS client runs only in child
// processes: a process that forks must not hold the client's threads.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/StateFile.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsOutbound.h"
#include "console/nats/NatsStream.h"
#include "console/nats/OutboxRecord.h"
#include "console/nats/Subjects.h"
#include "tests/ChildProcess.h"
#include "tests/NatsServer.h"
#include "tests/TestFiles.h"
#include "tests/faults/CrashSteps.h"
#include "tests/faults/FaultFolders.h"
#include "tests/faults/FaultInjection.h"

namespace forumwright {
namespace {

using testing::Entry;
using testing::FaultMode;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

const std::string kMachine = "alpha";
// The queue: two forum entries, one that is no forum entry (skipped), one
// more forum entry.
const std::string kQueue = Entry("SPREAD Agorant:MSG; one") + Entry("SPREAD Agorant:MSG; two") +
                           Entry("no SPREAD line") + Entry("SPREAD Agorant:MSG; three");
const Texts kStored{"MSG; one", "MSG; two", "MSG; three"};

class NatsOutboundFaults : public ::testing::Test {
  protected:
    // A connection of this process to the server.
    std::unique_ptr<NatsConnection> Connect(RelayLog& log) const {
        NatsOptions options;
        options.server = server_.Url();
        options.machine = kMachine;
        std::unique_ptr<NatsConnection> connection;
        Status status = NatsConnection::Open(
            options, {}, log, [] { return false; }, connection);
        if (!status.ok()) throw std::runtime_error(status.cause());
        return connection;
    }

    // Publishes the queue through a fresh NatsOutbound, `steps` steps at
    // most or until it is idle.
    void Publish(NatsConnection& connection, int steps) const {
        std::ostringstream out;
        RelayLog log(out);
        std::optional<StateFile> outbox;
        if (!StateFile::Open(Outbox(), outbox).ok()) return;
        OutboxRecord names;
        std::string queue = folders_.Queue();
        if (!LoadOutboxRecord(*outbox, queue.substr(0, queue.rfind('/')), names).ok()) return;
        std::unique_ptr<NatsOutbound> outbound;
        if (!NatsOutbound::Open(connection, queue, kMachine, *outbox, names, nullptr, log, outbound)
                 .ok())
            return;
        for (int step = 0; step < steps && outbound->Next([] { return false; }) != Step::Idle;
             ++step) {
        }
    }

    // The queue written afresh, no spool, mark or outbox left, and the
    // stream emptied.
    void Prepare(NatsConnection& connection) const {
        folders_.RemoveSpools();
        std::remove(Outbox().c_str());
        WriteBytes(folders_.Queue(), kQueue);
        EnsureStream(connection.JetStream(), 1);
        js_PurgeStream(connection.JetStream(), std::string(kStreamName).c_str(), nullptr, nullptr);
    }

    // What is wrong with the stream and the spool once the queue is
    // published: every entry once, in order, nothing left to publish.
    std::string Check(NatsConnection& connection) const {
        Texts stored;
        jsCtx* jetStream = connection.JetStream();
        std::string stream(kStreamName);
        jsStreamInfo* info = nullptr;
        if (js_GetStreamInfo(&info, jetStream, stream.c_str(), nullptr, nullptr) != NATS_OK) {
            return "no stream\n";
        }
        std::uint64_t first = info->State.FirstSeq, last = info->State.LastSeq;
        bool empty = info->State.Msgs == 0;
        jsStreamInfo_Destroy(info);
        for (std::uint64_t sequence = first; !empty && sequence <= last; ++sequence) {
            natsMsg* message = nullptr;
            if (js_GetMsg(&message, jetStream, stream.c_str(), sequence, nullptr, nullptr) !=
                NATS_OK) {
                return "cannot read stream message " + std::to_string(sequence) + "\n";
            }
            stored.emplace_back(natsMsg_GetData(message), natsMsg_GetDataLength(message));
            natsMsg_Destroy(message);
        }
        std::string wrong;
        if (stored != kStored) {
            wrong = "the stream holds";
            for (const std::string& text : stored) wrong += " \"" + text + "\"";
            wrong += "\n";
        }
        if (std::string left = folders_.QueueLeft(); !left.empty()) {
            wrong += "left to publish: \"" + left + "\"\n";
        }
        return wrong;
    }

    std::string Outbox() const { return state_ / "outbox"; }

    testing::NatsServer server_;
    testing::FaultFolders folders_;
    testing::TempFolder state_;
};

std::string ChildReport(const std::function<std::string()>& body) {
    testing::ChildOutcome outcome = testing::RunInChild(body);
    return outcome.message;
}

TEST_F(NatsOutboundFaults, AKilledPublisherStoresEveryEntryOnceInOrder) {
    std::ostringstream out;
    RelayLog log(out);
    long calls = testing::KillAtEveryStep({"NatsOutbound::Next until the queue is published",
                                           [&] {
                                               EXPECT_EQ(ChildReport([&] {
                                                             Prepare(*Connect(log));
                                                             return std::string();
                                                         }),
                                                         "");
                                           },
                                           [&] { Publish(*Connect(log), 20); }, [](bool) {},
                                           [&] {
                                               // The fresh run that finishes the work, and the
                                               // check, in one child.
                                               return ChildReport([&] {
                                                   std::unique_ptr<NatsConnection> connection =
                                                       Connect(log);
                                                   Publish(*connection, 20);
                                                   return Check(*connection);
                                               });
                                           }},
                                          folders_);
    std::cout << "killed at each of its " << calls << " calls\n";
}

TEST_F(NatsOutboundFaults, EveryFailedCallLeavesEntriesToPublishOnceInOrder) {
    struct Mode {
        const char* name;
        FaultMode mode;
    } modes[] = {{"the Nth call", FaultMode::Once},
                 {"every call from the Nth", FaultMode::FromNthOn}};
    std::string report = ChildReport([&] {
        std::ostringstream out;
        RelayLog log(out);
        std::unique_ptr<NatsConnection> connection = Connect(log);
        std::string wrong;
        for (int error : {EIO, ENOSPC, EINTR}) {
            for (const Mode& mode : modes) {
                for (long n = 1;; ++n) {
                    Prepare(*connection);
                    testing::ArmFaults(mode.mode, n, error);
                    Publish(*connection, 10);
                    long calls = testing::DisarmFaults();
                    Publish(*connection, 20);
                    if (std::string found = Check(*connection); !found.empty()) {
                        wrong += std::string(testing::ErrorName(error)) + ", " + mode.name +
                                 ", N = " + std::to_string(n) + ": " + found;
                    }
                    if (calls < n) break;
                }
            }
        }
        return wrong;
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace forumwright
